/*
 * Checks the select source that receiver_closed builds from a channel's sender, which turns ready
 * once the receiver is closed or destroyed. The tests first poll it directly, then attach it by
 * hand to a notifier, then pass it to select_first and select_first_for beside a second source, a
 * deadline or a stop token. Each test opens its own channels, and a receiver sits in a
 * std::optional where the test has to destroy it at a chosen moment.
 */
#include "concurrency_checks.hpp"
#include "core/channel.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace talvaro::core::receiver_closed_tests {
namespace {

using namespace std::chrono_literals;

using namespace concurrency_checks;

TEST(ReceiverClosed, ReadyOnlyOnceTheReceiverIsGoneOrClosed)
{
    struct Case {
        const char* name;
        bool drop_receiver;
        bool close_receiver;
        bool expected;
    };
    const Case cases[] = {
        {"receiver held", false, false, false},
        {"receiver dropped", true, false, true},
        {"receiver closed", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = channel<int>(1);
        std::optional<Receiver<int>> held(std::move(rx));
        if (c.close_receiver)
            held->close();
        if (c.drop_receiver)
            held.reset();
        EXPECT_EQ(receiver_closed(tx).select_ready(), c.expected);
    }
}

TEST(ReceiverClosed, RoomInTheChannelDoesNotCountAsClosed)
{
    auto [tx, rx] = channel<int>(1);
    // Fills the one slot, so the taker's recv makes room in the middle of the wait. A source that
    // took room for the receiver's end would give index 0 instead of Timeout.
    ASSERT_TRUE(tx.send(1).has_value());
    auto closed = receiver_closed(tx);
    std::jthread taker([&rx] {
        std::this_thread::sleep_for(5ms);
        core::discard(rx.recv());
    });
    EXPECT_EQ(select_first_for(kMustTimeOut * 3, {}, closed).error(), SelectError::Timeout);
}

// A producer waits for its next input and its consumer's end at once: each value its consumer
// takes must not wake it, only the consumer's end.
TEST(ReceiverClosed, OnlyTheReceiversEndSignalsAnAttachedWait)
{
    // A deadline of now turns the wait into a poll, telling whether a notification is already
    // pending without blocking.
    const auto signalled = [](detail::Notifier& notifier) {
        return notifier.wait(std::chrono::steady_clock::now(), {}) == detail::Notifier::Wake::Notified;
    };
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "receiver dropped" : "receiver closed");
        auto [tx, rx] = channel<int>(1);
        std::optional<Receiver<int>> held(std::move(rx));
        detail::Notifier notifier;
        const auto closed = receiver_closed(tx);
        closed.select_attach(notifier);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(tx.send(i).has_value());
            ASSERT_TRUE(held->try_recv().has_value());  // a full channel gets room
        }
        // Taking values in bulk must stay as silent as try_recv. The loop left the channel empty,
        // so the drain finds one value, the 3.
        ASSERT_TRUE(tx.send(3).has_value());
        std::vector<int> drained;
        ASSERT_EQ(held->drain_into(drained), 1u);
        EXPECT_FALSE(signalled(notifier));
        if (drop)
            held.reset();
        else
            held->close();
        EXPECT_TRUE(signalled(notifier));
        // Ends the registration while the notifier is still alive, as it is destroyed with this
        // iteration.
        closed.select_detach(notifier);
    }
}

TEST(ReceiverClosed, WakesAWaitWhenTheReceiverIsDroppedWhileAnotherSourceStaysQuiet)
{
    auto [tx, rx] = channel<int>(1);
    // quiet_tx lives to the end of the test and sends nothing, so quiet_rx gets neither a value
    // nor an end.
    auto [quiet_tx, quiet_rx] = channel<int>(1);
    std::optional<Receiver<int>> held(std::move(rx));
    std::jthread dropper([&held] {
        std::this_thread::sleep_for(kMustTimeOut);
        held.reset();
    });
    auto closed = receiver_closed(tx);
    const auto start = std::chrono::steady_clock::now();
    auto index = select_first_for(kMustHappen, {}, closed, quiet_rx);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kMustHappen);
}

TEST(ReceiverClosed, FirstInArgumentOrderWinsWhenBothAreReady)
{
    auto [tx, rx] = channel<int>(1);
    auto [other_tx, other_rx] = channel<int>(1);
    ASSERT_TRUE(other_tx.send(7).has_value());
    {
        // Moving rx into this inner scope destroys the receiver at the closing brace, before
        // either select runs.
        auto dropped = std::move(rx);
    }
    // The index counts arguments, so 0 means the closed receiver here and other_rx below.
    // Selecting takes no value, so the 7 still makes other_rx ready for the second call.
    EXPECT_EQ(select_first(std::stop_token{}, receiver_closed(tx), other_rx).value(), 0u);
    EXPECT_EQ(select_first(std::stop_token{}, other_rx, receiver_closed(tx)).value(), 0u);
}

TEST(ReceiverClosed, AStopEndsTheWait)
{
    auto [tx, rx] = channel<int>(1);
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(kMustTimeOut);
        stop.request_stop();
    });
    EXPECT_EQ(select_first(stop.get_token(), receiver_closed(tx)).error(), SelectError::Stopped);
}

}  // namespace
}  // namespace talvaro::core::receiver_closed_tests
