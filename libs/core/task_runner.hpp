#pragma once

// Runs detached work, each task on a named thread with the runner's stop token. Destroying the
// runner requests stop and joins every thread, so a task must watch its token in every wait.
//
// A thread whose task has ended waits a short while for the next task instead of ending: the
// tasks here are mostly short (a delivery, a relay, a completion), and each would otherwise pay a
// thread's start and end, which then costs more than the task. Tasks that run at the same time
// still each have a thread of their own. Only a bounded number of threads wait; a thread beyond
// that, or one that waited its idle time out, ends and is joined as others finish.
//
// An exception escaping a task ends that task only: the runner hands the task's name and the
// exception's text to the owner's report and goes on.
//
// Thread roles: a task must not destroy or shut down its own runner (it would wait for itself).
// Doing so is a programming error that panics, in every build.

#include "core/thread_start.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvaro::core {

// How long a thread whose task has ended waits for the next one before it ends.
inline constexpr std::chrono::milliseconds kTaskThreadIdleTime = std::chrono::seconds(2);
// How many threads wait for a next task at most; a burst of tasks leaves no more behind than this.
// A broadcast to the members of a meeting runs a few tasks per recipient at once, and the
// next source's broadcast follows at once: this many keeps such bursts from starting threads.
inline constexpr std::size_t kMaxIdleTaskThreads = 64;

class TaskRunner {
public:
    using Task = std::function<void(std::stop_token)>;
    // Told, on the task's thread, of an exception that escaped the task called `task_name`.
    using FailureReport = std::function<void(std::string_view task_name, std::string_view what)>;

    struct Options {
        // Null: escaping exceptions are written on standard error (core sits below the main log).
        FailureReport report = nullptr;
        std::chrono::milliseconds idle_time = kTaskThreadIdleTime;
        std::size_t max_idle_threads = kMaxIdleTaskThreads;
        ThreadStart start_thread = core::start_thread;
    };

    // Reports escaping exceptions on standard error (core sits below the main log).
    TaskRunner();
    explicit TaskRunner(FailureReport report);
    explicit TaskRunner(Options options);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs `task` on a thread named "task": a waiting one if there is one, else a new one (within a
    // last step, see LastStep: the calling thread, once its task returns). False (the task not
    // run) once shutdown has begun, or when no thread waits and none can be started.
    [[nodiscard]] bool spawn(Task task);
    // As spawn(task), on a thread called `name` (Linux keeps 15 bytes, so a stack dump or
    // `top -H` shows e.g. "acp-relay").
    [[nodiscard]] bool spawn(std::string_view name, Task task);

    // Marks the rest of the running task as its last step, for a task that ends by publishing
    // what the next task of a chain starts on (an outcome): the first task this thread spawns on
    // the same runner while it lives runs on this thread once the running task returns, instead
    // of waking another thread for it. Held only just before the task returns: a task spawned
    // meanwhile waits for that. On a thread that runs none of the runner's tasks it does nothing.
    class LastStep {
    public:
        LastStep() noexcept;
        ~LastStep();
        LastStep(const LastStep&) = delete;
        LastStep& operator=(const LastStep&) = delete;

    private:
        bool marked_ = false;
    };

    // Asks every running and future task to stop; spawn() refuses from then on.
    void request_stop() noexcept;
    // request_stop(), then joins every thread, running or waiting. Not from one of this runner's
    // tasks.
    void shutdown() noexcept;

    // True on a thread running one of this runner's tasks.
    bool is_worker_thread() const noexcept;

    // How many tasks run (a thread waiting for its next task runs none).
    std::size_t active() const;
    // Waits until no task runs, and what they captured is destroyed: false at the deadline.
    [[nodiscard]] bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;
    template <class Rep, class Period>
    [[nodiscard]] bool wait_idle_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_idle_until(std::chrono::steady_clock::now() + timeout);
    }

private:
    // Where spawn() hands a waiting thread its next task. It has a lock of its own, so a hand-over
    // and the thread's wake-up contend with no other thread's start or end; and it is shared, so
    // that spawn() can signal it after releasing that lock: by then the thread may already have
    // run the task and ended.
    struct Handoff {
        std::mutex mutex;
        std::condition_variable wake;
        bool handed = false;
        bool stopped = false;  // the runner stops: no task comes
        std::string name;
        Task task;
    };
    // A thread of the runner.
    struct Worker {
        std::uint64_t id = 0;
        std::jthread thread;
        std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
        std::string thread_name;  // under mutex_, while it waits: the name its thread carries
    };

    // A task that a last step spawned, to run on its thread next.
    struct NextTask {
        std::string name;
        Task task;
        bool open = false;  // a last step is under way and nothing has been handed on yet
    };

    void expect_not_worker_thread(const char* operation) const noexcept;
    bool start_worker(std::string_view name, Task task);
    std::vector<Worker*>::iterator waiting_thread_for(std::string_view name);
    void run(std::string_view name, Task& task, std::stop_token token) const noexcept;
    void work(Worker& worker, std::string name, Task task) noexcept;
    [[nodiscard]] bool wait_for_next(Worker& worker, std::string& name, Task& task) noexcept;
    void retire(Worker& worker, std::vector<std::jthread>& earlier) noexcept;

    Options options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_cv_;
    std::stop_source stop_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::size_t running_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Worker>> workers_;
    // Waiting for a next task. The last to wait is handed one first, unless one of the last few
    // carries the task's name, so the rest age out.
    std::vector<Worker*> idle_;
    std::vector<std::jthread> finished_;
};

}  // namespace talvaro::core
