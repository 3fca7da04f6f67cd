#include "core/task_runner.hpp"

#include "core/panic.hpp"
#include "core/thread_name.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <utility>

namespace talvaro::core {

namespace {

// The runner whose task the current thread runs, null on any other thread.
thread_local const TaskRunner* current_runner = nullptr;
// Where that task's last step hands on the next task; null on any other thread.
thread_local void* current_next = nullptr;

void report_on_stderr(std::string_view task_name, std::string_view what)
{
    std::string line = "task \"";
    line += task_name;
    line += "\" ended by an exception: ";
    line += what;
    line += '\n';
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {}
}

void join_all(std::vector<std::jthread>& threads) noexcept
{
    for (auto& thread : threads)
        thread.join();
    threads.clear();
}

}  // namespace

TaskRunner::TaskRunner() : TaskRunner(Options{}) {}

TaskRunner::TaskRunner(FailureReport report) : TaskRunner(Options{.report = std::move(report)}) {}

TaskRunner::TaskRunner(Options options) : options_(std::move(options))
{
    if (!options_.report)
        options_.report = report_on_stderr;
    if (!options_.start_thread)
        options_.start_thread = core::start_thread;
}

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
            options_.report(name, error.what());
        } catch (...) {
            options_.report(name, "an exception of unknown type");
        }
    } catch (...) {
        // A report that throws itself has nobody left to tell.
    }
}

bool TaskRunner::spawn(Task task)
{
    return spawn("task", std::move(task));
}

TaskRunner::LastStep::LastStep() noexcept
{
    if (auto* next = static_cast<NextTask*>(current_next); next && !next->task && !next->open) {
        next->open = true;
        marked_ = true;
    }
}

TaskRunner::LastStep::~LastStep()
{
    if (marked_)
        static_cast<NextTask*>(current_next)->open = false;
}

bool TaskRunner::spawn(std::string_view name, Task task)
{
    if (auto* next = static_cast<NextTask*>(current_next); next && next->open && current_runner == this) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
        }
        // The thread stays busy for it, so the runner never looks idle in between.
        next->open = false;
        next->name.assign(name);
        next->task = std::move(task);
        return true;
    }

    // Threads that ended meanwhile; joined (by their destructors) once the lock is released.
    std::vector<std::jthread> done;
    std::shared_ptr<Handoff> handoff;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
        if (stopping_)
            return false;
        if (idle_.empty())
            return start_worker(name, std::move(task));
        // Taken from the waiting threads, the thread is this spawn's: it no longer ends by
        // itself, and waits for the task even past its idle time or a stop.
        const auto taken = waiting_thread_for(name);
        handoff = (*taken)->handoff;
        idle_.erase(taken);
        ++running_;
    }
    {
        std::lock_guard lock(handoff->mutex);
        handoff->handed = true;
        handoff->name.assign(name);
        handoff->task = std::move(task);
    }
    // Signalled once the lock is free, so that the thread does not wake only to wait for it, and
    // before the joins, so that it need not wait for them either.
    handoff->wake.notify_one();
    join_all(done);
    return true;
}

// Under mutex_: the waiting thread a task called `name` goes to. The last to wait, unless one of
// the last sixteen already carries that name: renaming a thread is a system call, and a round's
// tasks go by seven names.
std::vector<TaskRunner::Worker*>::iterator TaskRunner::waiting_thread_for(std::string_view name)
{
    constexpr std::size_t kNamedSearch = 16;
    const auto searched = std::min(idle_.size(), kNamedSearch);
    for (std::size_t back = 1; back <= searched; ++back) {
        const auto candidate = idle_.end() - static_cast<std::ptrdiff_t>(back);
        if ((*candidate)->thread_name == name)
            return candidate;
    }
    return idle_.end() - 1;
}

// Under mutex_: a new thread for `task`.
bool TaskRunner::start_worker(std::string_view name, Task task)
{
    auto worker = std::make_unique<Worker>();
    worker->id = next_id_++;
    // The new thread looks at the runner's state under mutex_ only once its task has ended, so it
    // cannot miss its own thread object, which is put in place below.
    auto started = options_.start_thread(
        name, [this, &worker = *worker, name = std::string(name), task = std::move(task)](std::stop_token) mutable {
            work(worker, std::move(name), std::move(task));
        });
    if (!started)
        return false;
    worker->thread = std::move(*started);
    ++running_;
    workers_.emplace(worker->id, std::move(worker));
    return true;
}

void TaskRunner::work(Worker& worker, std::string name, Task task) noexcept
{
    const std::stop_token token = stop_.get_token();
    NextTask next;
    do {
        for (;;) {
            current_runner = this;
            current_next = &next;
            run(name, task, token);
            task = nullptr;  // whatever the task captured goes before the runner hears it is done
            current_runner = nullptr;
            current_next = nullptr;
            if (!next.task)
                break;
            task = std::exchange(next.task, nullptr);
            if (next.name != name) {
                name.swap(next.name);
                set_current_thread_name(name);
            }
        }
    } while (wait_for_next(worker, name, task));
}

// After a task: waits for spawn() to hand over the next one, true with it in `name` and `task`.
// False when the thread is to end; it has then left itself to be joined and must not touch
// `worker` again.
bool TaskRunner::wait_for_next(Worker& worker, std::string& name, Task& task) noexcept
{
    // The thread joins the ones that ended before it, and an ending one leaves itself to be joined
    // by the next, so at most one ended thread is ever left unjoined.
    std::vector<std::jthread> earlier;
    std::unique_lock lock(mutex_);
    if (--running_ == 0)
        idle_cv_.notify_all();
    if (stopping_ || idle_.size() >= options_.max_idle_threads) {
        retire(worker, earlier);
        lock.unlock();
        join_all(earlier);
        return false;
    }
    // Waiting before the lock is released, so a wait for idleness that ends now finds this thread
    // ready for the next task.
    idle_.push_back(&worker);
    worker.thread_name.assign(name);
    earlier.swap(finished_);
    lock.unlock();
    join_all(earlier);

    Handoff& handoff = *worker.handoff;
    std::unique_lock waiting(handoff.mutex);
    const auto deadline = std::chrono::steady_clock::now() + options_.idle_time;
    handoff.wake.wait_until(waiting, deadline, [&] { return handoff.handed || handoff.stopped; });
    if (!handoff.handed) {
        waiting.unlock();
        lock.lock();
        if (std::erase(idle_, &worker) != 0) {
            retire(worker, earlier);
            lock.unlock();
            join_all(earlier);
            return false;
        }
        // A spawn took this thread just as its wait ended; its task is on the way.
        lock.unlock();
        waiting.lock();
        handoff.wake.wait(waiting, [&] { return handoff.handed; });
    }
    handoff.handed = false;
    task = std::exchange(handoff.task, nullptr);
    const bool renamed = handoff.name != name;
    name.swap(handoff.name);
    waiting.unlock();
    if (renamed)
        set_current_thread_name(name);
    return true;
}

// Under mutex_: leaves the thread to be joined and forgets `worker`, handing the threads that
// ended before it to the caller to join (outside the lock).
void TaskRunner::retire(Worker& worker, std::vector<std::jthread>& earlier) noexcept
{
    earlier.swap(finished_);
    finished_.push_back(std::move(worker.thread));
    workers_.erase(worker.id);
    idle_cv_.notify_all();
}

void TaskRunner::request_stop() noexcept
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A waiting thread will get no task now: it ends.
        for (Worker* worker : idle_) {
            auto& handoff = *worker->handoff;
            {
                std::lock_guard waiting(handoff.mutex);
                handoff.stopped = true;
            }
            handoff.wake.notify_one();
        }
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
            if (threads.empty() && workers_.empty())
                return;
        }
        for (auto& thread : threads)
            thread.join();
        if (threads.empty()) {
            std::unique_lock lock(mutex_);
            idle_cv_.wait(lock, [this] { return !finished_.empty() || workers_.empty(); });
        }
    }
}

std::size_t TaskRunner::active() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool TaskRunner::wait_idle_until(std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(mutex_);
    return idle_cv_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

}  // namespace talvaro::core
