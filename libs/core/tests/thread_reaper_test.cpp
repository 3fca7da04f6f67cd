#include "core/thread_reaper.hpp"
#include "core/thread_start.hpp"
#include "core/timer.hpp"
#include "support/eventually.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>

namespace talvaro::core {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;
using test_support::kMustHappen;

TEST(ThreadReaper, HandingOverDoesNotWaitAndTheThreadIsJoinedOnceItEnds)
{
    const auto before = reaped_thread_count();
    std::latch release(1);
    auto thread = start_thread_or_panic("test", [&release](std::stop_token) { release.wait(); });
    // Joining here would hang: the thread waits for what comes after.
    reap_thread(std::move(thread));
    EXPECT_FALSE(thread.joinable());
    release.count_down();
    EXPECT_TRUE(eventually([&] { return reaped_thread_count() == before + 1; }));
}

TEST(ThreadReaper, JoinOrReapJoinsAnotherThreadInPlace)
{
    const auto before = reaped_thread_count();
    std::atomic<bool> ended{false};
    auto thread = start_thread_or_panic("test", [&ended](std::stop_token) { ended = true; });
    join_or_reap(thread);
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(reaped_thread_count(), before);
    join_or_reap(thread);  // nothing left to join
}

// The owner of a thread, destroyed on that thread when the thread lets go of the last reference
// to it: the destructor cannot join there, yet ends, and the thread is joined all the same.
TEST(ThreadReaper, AnOwnerDroppedOnItsOwnThreadEndsAndItsThreadIsJoined)
{
    const auto before = reaped_thread_count();
    std::latch test_let_go(1);
    std::latch dropped(1);
    auto owner = std::make_shared<std::optional<Timer>>();
    const std::weak_ptr<std::optional<Timer>> watch = owner;
    owner->emplace(1ms, [owner, &test_let_go, &dropped]() mutable {
        test_let_go.wait();
        owner.reset();  // the last reference: the timer is destroyed on its own thread
        dropped.count_down();
    });
    owner.reset();
    test_let_go.count_down();
    dropped.wait();
    EXPECT_TRUE(watch.expired());
    // Joined in place it would not be counted; left unjoined it would never be.
    EXPECT_TRUE(eventually([&] { return reaped_thread_count() == before + 1; }));
}

}  // namespace
}  // namespace talvaro::core
