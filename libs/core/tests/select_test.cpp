/*
 * Tests waiting on several sources at once, through the one-call select_first and select_first_for
 * and through a WaitSet kept across many waits. Both report the index of a ready source and leave
 * its value in place, so the caller follows up with a receive. The first tests fix the order of
 * indexes, the kinds of source, and the timeout and stop results. The stress tests then run
 * senders and waiters on separate threads, where a lost wake-up shows up as a wait of kMustHappen
 * running out.
 */
#include "concurrency_checks.hpp"
#include "core/channel.hpp"
#include "core/oneshot.hpp"
#include "core/select.hpp"
#include "core/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace talvaro::core::select_tests {
namespace {

using namespace std::chrono_literals;

using namespace concurrency_checks;

TEST(SelectFirst, LowestReadyIndexWins)
{
    struct Case {
        const char* name;
        std::vector<int> filled;  // which of three channels hold a value
        Result<std::size_t, SelectError> expected;
    };
    const Case cases[] = {
        {"only the last", {2}, 2},
        {"first and last", {0, 2}, 0},
        {"middle two", {1, 2}, 1},
        {"none", {}, std::unexpected(SelectError::Timeout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx0, rx0] = channel<int>(1);
        auto [tx1, rx1] = channel<int>(1);
        auto [tx2, rx2] = unbounded_channel<int>();
        const Sender<int>* senders[] = {&tx0, &tx1, &tx2};
        for (int i : c.filled)
            ASSERT_TRUE(senders[i]->send(i));
        // With channels 1 and 2 filled the result is 1, the lower index. With none filled the call
        // waits out its whole timeout, since the senders are still alive and no channel has ended.
        EXPECT_EQ(select_first_for(kMustTimeOut, {}, rx0, rx1, rx2), c.expected);
    }
}

TEST(SelectFirst, EachKindOfSourceCountsAsReady)
{
    struct Case {
        const char* name;
        int make_ready;  // which source becomes ready
    };
    const Case cases[] = {
        {"channel value", 0}, {"channel senders gone", 1}, {"one-shot value", 2},  {"one-shot dropped", 3},
        {"watch change", 4},  {"watch sender gone", 5},    {"sender has room", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ctx, crx] = channel<int>(1);
        // The optionals let the actor destroy a sender while the select is waiting, which is how
        // the "gone" and "dropped" cases become ready.
        std::optional<Sender<int>> channel_sender(std::move(ctx));
        auto [otx, orx] = oneshot<int>();
        std::optional<OneshotSender<int>> oneshot_sender(std::move(otx));
        auto [wtx, wrx] = watch<int>(0);
        std::optional<WatchSender<int>> watch_sender(std::move(wtx));
        auto [full_tx, full_rx] = channel<int>(1);
        // Fills the one slot so full_tx starts out not ready; in case 6 the actor's recv gives it
        // room.
        ASSERT_TRUE(full_tx.send(0));

        // Declared after the channels it refers to, so it is joined before they are destroyed at
        // the end of each iteration.
        std::jthread actor([&] {
            std::this_thread::sleep_for(2ms);
            switch (c.make_ready) {
            case 0: talvaro::core::discard(channel_sender->send(1)); break;
            case 1: channel_sender.reset(); break;
            case 2: core::discard(oneshot_sender->send(1)); break;
            case 3: oneshot_sender.reset(); break;
            case 4: watch_sender->send(1); break;
            case 5: watch_sender.reset(); break;
            case 6: talvaro::core::discard(full_rx.recv()); break;
            }
        });
        // Each receiving source has two cases, a value and a lost sender: 0 and 1 map to crx, 2
        // and 3 to orx, 4 and 5 to wrx, and 6 to full_tx at index 3.
        const int expected_index = c.make_ready <= 1 ? 0 : c.make_ready <= 3 ? 1 : c.make_ready <= 5 ? 2 : 3;
        EXPECT_EQ(select_first_for(kMustHappen, {}, crx, orx, wrx, full_tx), static_cast<std::size_t>(expected_index));
    }
}

TEST(SelectFirst, StopToken)
{
    auto [tx, rx] = channel<int>(1);
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    EXPECT_EQ(select_first(stop.get_token(), rx), std::unexpected(SelectError::Stopped));
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(select_first(stop.get_token(), rx), std::unexpected(SelectError::Stopped));  // stop wins
}

TEST(SelectFirst, NoRegistrationOutlivesTheCall)
{
    auto [tx, rx] = channel<int>(4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(select_first_for(1ms, {}, rx), std::unexpected(SelectError::Timeout));
    // A send after the selects must not touch their (gone) notifiers.
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(rx.try_recv(), 1);
}

TEST(WaitSetLoop, DrainsSeveralChannelsUntilAllEnd)
{
    constexpr int kChannels = 3;
    constexpr int kEach = 3000;
    std::vector<Receiver<int>> receivers;
    std::vector<std::jthread> producers;
    for (int c = 0; c < kChannels; ++c) {
        // Mixes one unbounded channel with two that hold four values, whose producers depend on
        // this loop making room.
        auto [tx, rx] = c == 0 ? unbounded_channel<int>() : channel<int>(4);
        receivers.push_back(std::move(rx));
        // The thread owns the only sender, so its channel ends when the producer finishes.
        producers.emplace_back([tx = std::move(tx)] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(tx.send(i));
        });
    }
    // Indexes follow the order of adding, so they also index receivers and next. Removing one
    // source must leave the others' indexes unchanged for those lookups to hold.
    WaitSet set;
    for (auto& rx : receivers)
        set.add(rx);
    std::vector<int> next(kChannels, 0);
    int open = kChannels;
    while (open > 0) {
        auto ready = set.wait_for(kMustHappen);
        ASSERT_TRUE(ready) << "a wake-up was lost";
        // Takes one value per wait, so a channel with more values queued has to be reported ready
        // again without a new send.
        auto value = receivers[*ready].try_recv();
        if (value) {
            EXPECT_EQ(*value, next[*ready]++);
        } else if (value.error() == RecvError::Closed) {
            // An ended channel stays ready, so leaving it in the set would report it again and
            // lower open twice for one channel.
            set.remove(*ready);
            --open;
        }
    }
    for (int c = 0; c < kChannels; ++c)
        EXPECT_EQ(next[c], kEach);
}

TEST(WaitSetLoop, StopTokenAsASource)
{
    auto [tx, rx] = channel<int>(1);
    std::stop_source stop;
    WaitSet set;
    EXPECT_EQ(set.add(rx), 0u);
    EXPECT_EQ(set.add(stop.get_token()), 1u);
    EXPECT_EQ(set.poll(), std::nullopt);
    EXPECT_EQ(set.wait_for(kMustTimeOut), std::unexpected(SelectError::Timeout));
    std::jthread stopper([&] {
        std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    EXPECT_EQ(set.wait_for(kMustHappen), 1u);
    ASSERT_TRUE(tx.send(1));
    // The stop at index 1 is still requested, so both sources are ready and the lower index is
    // returned.
    EXPECT_EQ(set.poll(), 0u);
}

// Ping-pong between two threads, the server selecting over two request channels: each round
// depends on the previous wake-up, so a single lost wake-up stalls the test.
TEST(SelectStress, NoLostWakeUps)
{
    auto [a_tx, a_rx] = channel<int>(1);
    auto [b_tx, b_rx] = unbounded_channel<int>();
    auto [reply_tx, reply_rx] = channel<int>(1);
    // The jthread passes its own stop token to the lambda. Both request senders outlive the loop,
    // so the stop is what ends the server.
    std::jthread server([&, reply = std::move(reply_tx)](std::stop_token stop) {
        for (;;) {
            auto ready = select_first(stop, a_rx, b_rx);
            if (!ready)
                return;
            auto value = *ready == 0 ? a_rx.try_recv() : b_rx.try_recv();
            if (!value)
                return;  // ended
            ASSERT_TRUE(reply.send(*value));
        }
    });
    // A fixed seed gives the same sequence of channel choices on every run.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(rng() % 2 ? a_tx.send(i) : b_tx.send(i));
        // Waiting for the echo of i before the next send keeps at most one request in flight, so
        // neither the one-slot channels nor the order of replies can blur a stall.
        ASSERT_EQ(reply_rx.recv_for(kMustHappen), i);
    }
    server.request_stop();
}

// Sources signalled from many threads while the waiter comes and goes with fresh notifiers.
TEST(SelectStress, ManySignallersTransientWaiters)
{
    auto [tx, rx] = unbounded_channel<int>();
    auto [wtx, wrx] = watch<int>(0);
    std::atomic<bool> done{false};
    std::vector<std::jthread> producers;
    for (int p = 0; p < 4; ++p) {
        // Copies the sender, so each of the four producers holds its own and the channel stays
        // open until the last one finishes.
        producers.emplace_back([&, tx = tx] {
            for (int i = 0; i < 500; ++i)
                ASSERT_TRUE(tx.send(i));
        });
    }
    producers.emplace_back([&, wtx = std::move(wtx)]() mutable {
        while (!done)
            wtx.send_modify([](int& v) { ++v; });
    });
    {
        // Destroys the original sender. If it lived on, the channel would not close, and the
        // ever-changing watch would keep the loop below running for good.
        auto gone = std::move(tx);
    }
    int received = 0;
    for (;;) {
        auto ready = select_first_for(kMustHappen, {}, rx, wrx);
        ASSERT_TRUE(ready);
        if (*ready == 1) {
            // Marks the current value as seen; otherwise wrx would stay ready without a new
            // change.
            talvaro::core::discard(wrx.borrow_and_update());
            continue;
        }
        auto value = rx.try_recv();
        if (value)
            ++received;
        else if (value.error() == RecvError::Closed)
            break;
    }
    // Lets the watch thread leave its loop, so that destroying producers can join it.
    done = true;
    // Four producers send 500 values each, and Closed is reported only after all 2000 have been
    // taken.
    EXPECT_EQ(received, 2000);
}

}  // namespace
}  // namespace talvaro::core::select_tests
