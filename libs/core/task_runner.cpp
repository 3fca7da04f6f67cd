#include "core/task_runner.hpp"

#include "core/panic.hpp"
#include "core/thread_start.hpp"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

namespace talvaro::core {

namespace {

// The runner whose task the current thread runs, null on any other thread.
thread_local const TaskRunner* current_runner = nullptr;

void report_on_stderr(std::string_view task_name, std::string_view what)
{
    std::string line = "task \"";
    line += task_name;
    line += "\" ended by an exception: ";
    line += what;
    line += '\n';
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {}
}

}  // namespace

TaskRunner::TaskRunner() : TaskRunner(report_on_stderr) {}

TaskRunner::TaskRunner(FailureReport report) : report_(report ? std::move(report) : FailureReport(report_on_stderr)) {}

TaskRunner::~TaskRunner()
{
    expect_not_worker_thread("destroyed");
    shutdown();
}

bool TaskRunner::is_worker_thread() const noexcept
{
    return current_runner == this;
}

void TaskRunner::expect_not_worker_thread(const char* operation) const noexcept
{
    if (!is_worker_thread())
        return;
    // Joining would wait for this very thread forever; say so instead of hanging.
    TALVARO_PANIC(std::string("TaskRunner ") + operation + " from one of its own tasks");
}

void TaskRunner::run(std::string_view name, Task& task, std::stop_token token) const noexcept
{
    try {
        try {
            task(std::move(token));
        } catch (const std::exception& error) {
            report_(name, error.what());
        } catch (...) {
            report_(name, "an exception of unknown type");
        }
    } catch (...) {
        // A report that throws itself has nobody left to tell.
    }
}

bool TaskRunner::spawn(Task task)
{
    return spawn("task", std::move(task));
}

bool TaskRunner::spawn(std::string_view name, Task task)
{
    reap();
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    const std::uint64_t id = next_id_++;
    // The new thread's finish() takes mutex_, so it cannot look itself up before the thread object
    // is in running_.
    auto started = start_thread(name,
                                [this, id, name = std::string(name), task = std::move(task),
                                 token = stop_.get_token()](std::stop_token) mutable {
                                    current_runner = this;
                                    run(name, task, std::move(token));
                                    task =
                                        nullptr;  // whatever the task captured goes before the runner hears it is done
                                    current_runner = nullptr;
                                    finish(id);
                                });
    if (!started)
        return false;
    running_.emplace(id, std::move(*started));
    return true;
}

void TaskRunner::finish(std::uint64_t id) noexcept
{
    // The finishing thread joins the ones that finished before it and leaves itself to be joined
    // by the next, so at most one finished thread is ever left unjoined.
    std::vector<std::jthread> earlier;
    {
        std::lock_guard lock(mutex_);
        earlier.swap(finished_);
        auto it = running_.find(id);
        if (it != running_.end()) {
            finished_.push_back(std::move(it->second));
            running_.erase(it);
        }
        idle_cv_.notify_all();
    }
    for (auto& thread : earlier)
        thread.join();
}

void TaskRunner::reap() noexcept
{
    std::vector<std::jthread> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
    }
    for (auto& thread : done)
        thread.join();
}

void TaskRunner::request_stop() noexcept
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.request_stop();
}

void TaskRunner::shutdown() noexcept
{
    expect_not_worker_thread("shut down");
    request_stop();
    for (;;) {
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(finished_);
            if (threads.empty() && running_.empty())
                return;
        }
        for (auto& thread : threads)
            thread.join();
        if (threads.empty()) {
            std::unique_lock lock(mutex_);
            idle_cv_.wait(lock, [this] { return !finished_.empty() || running_.empty(); });
        }
    }
}

std::size_t TaskRunner::active() const
{
    std::lock_guard lock(mutex_);
    return running_.size();
}

bool TaskRunner::wait_idle_until(std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(mutex_);
    return idle_cv_.wait_until(lock, deadline, [this] { return running_.empty(); });
}

}  // namespace talvaro::core
