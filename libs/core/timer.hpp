#pragma once

// Sleeping and time-outs on the steady clock, and a one-off delayed callback.

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace talvaro::core {

using SteadyClock = std::chrono::steady_clock;

// Sleeps until the time or until `token` is stopped: false when stopped.
[[nodiscard]] bool sleep_until(SteadyClock::time_point when, std::stop_token token);

template <class Rep, class Period>
[[nodiscard]] bool sleep_for(std::chrono::duration<Rep, Period> duration, std::stop_token token)
{
    return sleep_until(SteadyClock::now() + std::chrono::ceil<SteadyClock::duration>(duration), std::move(token));
}

// A point in time a sequence of waits shares.
class Deadline {
public:
    static Deadline at(SteadyClock::time_point when) noexcept { return Deadline(when); }
    template <class Rep, class Period>
    static Deadline after(std::chrono::duration<Rep, Period> duration) noexcept
    {
        return Deadline(SteadyClock::now() + std::chrono::ceil<SteadyClock::duration>(duration));
    }
    static Deadline never() noexcept { return Deadline(SteadyClock::time_point::max()); }

    SteadyClock::time_point time_point() const noexcept { return when_; }
    bool is_never() const noexcept { return when_ == SteadyClock::time_point::max(); }
    bool expired() const noexcept { return !is_never() && SteadyClock::now() >= when_; }
    // Zero once expired; duration::max() for never.
    SteadyClock::duration remaining() const noexcept;

    friend bool operator==(const Deadline&, const Deadline&) = default;
    friend auto operator<=>(const Deadline&, const Deadline&) = default;

private:
    explicit Deadline(SteadyClock::time_point when) noexcept : when_(when) {}
    SteadyClock::time_point when_;
};

// Calls `callback` once after the delay, on the timer's own thread. Destroying or cancelling
// the timer before then means it is never called; a callback already running is waited for
// (except from within the callback itself).
class Timer {
public:
    Timer() = default;
    template <class Rep, class Period>
    Timer(std::chrono::duration<Rep, Period> delay, std::function<void()> callback)
        : Timer(SteadyClock::now() + std::chrono::ceil<SteadyClock::duration>(delay), std::move(callback))
    {
    }
    Timer(SteadyClock::time_point when, std::function<void()> callback);
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel() noexcept;
    bool active() const noexcept { return thread_.joinable(); }

private:
    std::jthread thread_;
};

}  // namespace talvaro::core
