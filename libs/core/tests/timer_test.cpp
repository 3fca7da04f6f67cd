#include "core/oneshot.hpp"
#include "core/timer.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace talvaro::core::timer_tests {
namespace {

using namespace std::chrono_literals;

using test_support::kMustHappen;

TEST(Sleep, SleepsTheWholeDuration)
{
    const auto start = SteadyClock::now();
    EXPECT_TRUE(sleep_for(15ms, std::stop_token{}));
    EXPECT_GE(SteadyClock::now() - start, 15ms);
    EXPECT_TRUE(sleep_until(SteadyClock::now() - 1s, std::stop_token{}));
}

TEST(Sleep, StopEndsTheSleepEarly)
{
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    const auto start = SteadyClock::now();
    EXPECT_FALSE(sleep_for(kMustHappen, stop.get_token()));
    EXPECT_LT(SteadyClock::now() - start, kMustHappen);
    EXPECT_FALSE(sleep_for(1ms, stop.get_token()));  // already stopped
}

TEST(DeadlineHelper, Kinds)
{
    const auto now = SteadyClock::now();
    struct Case {
        const char* name;
        Deadline deadline;
        bool expired;
        bool never;
    };
    const Case cases[] = {
        {"past", Deadline::at(now - 1s), true, false},
        {"future", Deadline::after(kMustHappen), false, false},
        {"never", Deadline::never(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.deadline.expired(), c.expired);
        EXPECT_EQ(c.deadline.is_never(), c.never);
        if (c.expired) {
            EXPECT_EQ(c.deadline.remaining(), SteadyClock::duration::zero());
        }
        if (c.never) {
            EXPECT_EQ(c.deadline.remaining(), SteadyClock::duration::max());
        }
        if (!c.expired && !c.never) {
            EXPECT_GT(c.deadline.remaining(), 5s);
            EXPECT_LE(c.deadline.remaining(), kMustHappen);
        }
    }
    EXPECT_LT(Deadline::at(now), Deadline::at(now + 1ms));
    EXPECT_EQ(Deadline::at(now).time_point(), now);
}

TEST(TimerCallback, FiresAfterTheDelayOnAnotherThread)
{
    auto [tx, rx] = oneshot<std::thread::id>();
    auto sender = std::make_shared<OneshotSender<std::thread::id>>(std::move(tx));
    const auto start = SteadyClock::now();
    Timer timer(10ms, [sender] { core::discard(sender->send(std::this_thread::get_id())); });
    EXPECT_TRUE(timer.active());
    auto id = rx.wait_for(kMustHappen);
    ASSERT_TRUE(id);
    EXPECT_GE(SteadyClock::now() - start, 10ms);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(TimerCallback, CancelOrDestroyBeforeTheDelayMeansNeverCalled)
{
    std::atomic<int> calls{0};
    {
        Timer destroyed(kMustHappen, [&calls] { ++calls; });
    }
    Timer cancelled(kMustHappen, [&calls] { ++calls; });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    cancelled.cancel();  // twice is harmless
    Timer replaced(kMustHappen, [&calls] { ++calls; });
    replaced = Timer(0ms, [&calls] { calls += 100; });
    replaced.cancel();  // joins: the zero-delay callback has run or never will
    EXPECT_TRUE(calls.load() == 0 || calls.load() == 100);
}

TEST(TimerCallback, CancelFromItsOwnCallbackDoesNotHang)
{
    auto [tx, rx] = oneshot<bool>();
    auto sender = std::make_shared<OneshotSender<bool>>(std::move(tx));
    auto timer = std::make_shared<std::optional<Timer>>();
    std::mutex m;
    std::unique_lock lock(m);
    timer->emplace(1ms, [timer, sender, &m] {
        // The timer object is in place before it is used; the lock is let go before the answer, since
        // the test (and `m` with it) may end as soon as the answer arrives.
        {
            std::lock_guard guard(m);
        }
        (*timer)->cancel();
        core::discard(sender->send(true));
    });
    lock.unlock();
    EXPECT_EQ(rx.wait_for(kMustHappen), true);
    timer->reset();
}

TEST(TimerCallback, DefaultTimerIsInactive)
{
    Timer timer;
    EXPECT_FALSE(timer.active());
}

}  // namespace
}  // namespace talvaro::core::timer_tests
