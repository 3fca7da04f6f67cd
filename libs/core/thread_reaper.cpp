/*
 * Runs one process-wide thread that joins the threads handed to it. Callers queue a thread under
 * the mutex and wake the joiner, which takes them in order and counts each finished join.
 */
#include "core/thread_reaper.hpp"

#include "core/thread_start.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace talvaro::core {
namespace {

class ThreadReaper {
public:
    ThreadReaper() : joiner_(start_thread_or_panic("thread-reaper", [this](std::stop_token) { run(); })) {}

    // At exit: the threads still handed over are joined before the joiner itself.
    ~ThreadReaper()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        joiner_.join();
    }

    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;

    void hand_over(std::jthread thread)
    {
        {
            std::lock_guard lock(mutex_);
            handed_.push_back(std::move(thread));
        }
        ready_.notify_one();
    }

    std::size_t joined() noexcept
    {
        std::lock_guard lock(mutex_);
        return joined_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return closing_ || !handed_.empty(); });
            // The queue is checked before leaving, not closing_, so threads still queued at exit
            // are joined first.
            if (handed_.empty())
                return;
            auto thread = std::move(handed_.front());
            handed_.pop_front();
            // Joining can take as long as the thread runs, so the lock is released to let others
            // hand over threads or read the count meanwhile.
            lock.unlock();
            thread.join();
            lock.lock();
            ++joined_;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::jthread> handed_;
    std::size_t joined_ = 0;
    bool closing_ = false;
    // Last, so it starts once the state above exists.
    std::jthread joiner_;
};

}  // namespace

ThreadReaper& reaper()
{
    // Created on first use, which starts the joiner, and destroyed at process exit, which drains
    // it.
    static ThreadReaper instance;
    return instance;
}

void reap_thread(std::jthread thread) noexcept
{
    if (thread.joinable())
        reaper().hand_over(std::move(thread));
}

std::size_t reaped_thread_count() noexcept
{
    return reaper().joined();
}

void join_or_reap(std::jthread& thread) noexcept
{
    if (!thread.joinable())
        return;
    // A thread joining itself would deadlock, so it goes to the reaper. Either way `thread` is no
    // longer joinable afterwards.
    if (thread.get_id() == std::this_thread::get_id())
        reap_thread(std::move(thread));
    else
        thread.join();
}

}  // namespace talvaro::core
