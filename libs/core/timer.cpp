/*
 * Provides stoppable sleeps on the steady clock and a timer that spends one sleeping thread on
 * each callback. Cancelling a timer stops its sleep and then waits for the thread to end.
 */
#include "core/timer.hpp"

#include "core/thread_reaper.hpp"
#include "core/thread_start.hpp"

#include <condition_variable>
#include <mutex>

namespace talvaro::core {

bool sleep_until(SteadyClock::time_point when, std::stop_token token)
{
    if (token.stop_requested())
        return false;
    if (!token.stop_possible()) {
        std::this_thread::sleep_until(when);
        return true;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    // Registered before the mutex is locked below: if the stop has already come, the callback runs
    // right here on this thread and needs the mutex itself.
    std::stop_callback on_stop(token, [&] {
        std::lock_guard lock(mutex);
        stopped = true;
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait_until(lock, when, [&] { return stopped; });
    return !stopped;
}

SteadyClock::duration Deadline::remaining() const noexcept
{
    if (is_never())
        return SteadyClock::duration::max();
    const auto now = SteadyClock::now();
    return now >= when_ ? SteadyClock::duration::zero() : when_ - now;
}

Timer::Timer(SteadyClock::time_point when, std::function<void()> callback)
    : thread_(start_thread_or_panic("timer", [when, callback = std::move(callback)](std::stop_token token) {
          if (sleep_until(when, token) && callback)
              callback();
      }))
{
}

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        // The old thread is settled first, since assigning over a running jthread would join it,
        // even from its own callback.
        cancel();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Timer::~Timer()
{
    cancel();
}

void Timer::cancel() noexcept
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    // Cancelled from its own callback, the thread cannot join itself: the reaper joins it.
    join_or_reap(thread_);
}

}  // namespace talvaro::core
