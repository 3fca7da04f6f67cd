#pragma once

// Runs detached work, each task on its own named thread with the runner's stop token. Destroying
// the runner requests stop and joins every task, so a task must watch its token in every wait.
// Finished threads are joined as others finish.
//
// An exception escaping a task ends that task only: the runner hands the task's name and the
// exception's text to the owner's report and goes on.
//
// Thread roles: a task must not destroy or shut down its own runner (it would wait for itself).
// Doing so is a programming error that panics, in every build.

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
    // Told, on the task's thread, of an exception that escaped the task called `task_name`.
    using FailureReport = std::function<void(std::string_view task_name, std::string_view what)>;

    // Reports escaping exceptions on standard error (core sits below the main log).
    TaskRunner();
    explicit TaskRunner(FailureReport report);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Starts `task` on a new thread named "task". False (the task not run) once shutdown has begun
    // or when no thread can be started.
    [[nodiscard]] bool spawn(Task task);
    // As spawn(task), on a thread called `name` (Linux keeps 15 bytes, so a stack dump or
    // `top -H` shows e.g. "acp-relay").
    [[nodiscard]] bool spawn(std::string_view name, Task task);

    // Asks every running and future task to stop; spawn() refuses from then on.
    void request_stop() noexcept;
    // request_stop(), then joins every task. Not from one of this runner's tasks.
    void shutdown() noexcept;

    // True on a thread running one of this runner's tasks.
    bool is_worker_thread() const noexcept;

    std::size_t active() const;
    // Waits until no task runs: false at the deadline.
    [[nodiscard]] bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;
    template <class Rep, class Period>
    [[nodiscard]] bool wait_idle_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_idle_until(std::chrono::steady_clock::now() + timeout);
    }

private:
    void expect_not_worker_thread(const char* operation) const noexcept;
    void run(std::string_view name, Task& task, std::stop_token token) const noexcept;
    void finish(std::uint64_t id) noexcept;
    void reap() noexcept;

    FailureReport report_;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_cv_;
    std::stop_source stop_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::jthread> running_;
    std::vector<std::jthread> finished_;
};

}  // namespace talvaro::core
