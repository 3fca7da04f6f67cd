#pragma once

// Runs detached work, each task on its own named thread with the runner's stop token. Destroying
// the runner requests stop and joins every task, so a task must watch its token in every wait.
// Finished threads are joined as others finish.
//
// Thread roles: a task must not destroy or shut down its own runner (it would wait for itself).
// Doing so is a programming error that ends the process with a message on stderr, in every build.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace talvaro::core {

class TaskRunner {
public:
    using Task = std::function<void(std::stop_token)>;

    TaskRunner() = default;
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Starts `task` on a new thread named "task". False (the task not run) once shutdown has begun
    // or when no thread can be started. An exception escaping a task is swallowed.
    bool spawn(Task task);
    // As spawn(task), on a thread called `name` (Linux keeps 15 bytes, so a stack dump or
    // `top -H` shows e.g. "acp-relay").
    bool spawn(std::string_view name, Task task);

    // Asks every running and future task to stop; spawn() refuses from then on.
    void request_stop() noexcept;
    // request_stop(), then joins every task. Not from one of this runner's tasks.
    void shutdown() noexcept;

    // True on a thread running one of this runner's tasks.
    bool is_worker_thread() const noexcept;

    std::size_t active() const;
    // Waits until no task runs: false at the deadline.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;
    template <class Rep, class Period>
    bool wait_idle_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_idle_until(std::chrono::steady_clock::now() + timeout);
    }

private:
    void expect_not_worker_thread(const char* operation) const noexcept;
    void finish(std::uint64_t id) noexcept;
    void reap() noexcept;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_cv_;
    std::stop_source stop_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::thread> finished_;
};

}  // namespace talvaro::core
