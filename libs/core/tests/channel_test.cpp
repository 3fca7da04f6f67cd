/*
 * Drives bounded and unbounded channels through their sender, receiver and weak sender handles,
 * and checks sends, receives, batches, waits and shutdown. Single-threaded tests pin down the
 * exact results; later ones block and wake real threads, then run many threads against one channel
 * and compare totals. Since a structured binding lives to the end of its scope, a handle is
 * dropped early by moving it into a local of a short block or into an optional. Probe::live is
 * shared by the tests that queue probes, so each of them has to bring it back to zero.
 */
#include "concurrency_checks.hpp"
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::core::channel_tests {
namespace {

using namespace std::chrono_literals;

using namespace concurrency_checks;

// --- send outcomes -------------------------------------------------------------------------

enum class SendSetup { Fresh, Full, ReceiverDropped, ReceiverClosed, SenderMovedFrom };

// One row of a send table: the state to bring the channel into and the result a send must then
// give. An empty `expected` means success.
struct SendCase {
    const char* name;
    SendSetup setup;
    Result<void, ChannelError> expected;
};

// Serves both the non-blocking and the blocking test. A moved-from sender has to answer Closed
// although the receiver is still alive in that row.
const SendCase kTrySendCases[] = {
    {"room", SendSetup::Fresh, {}},
    {"full", SendSetup::Full, std::unexpected(ChannelError::Full)},
    {"receiver dropped", SendSetup::ReceiverDropped, std::unexpected(ChannelError::Closed)},
    {"receiver closed", SendSetup::ReceiverClosed, std::unexpected(ChannelError::Closed)},
    {"moved-from sender", SendSetup::SenderMovedFrom, std::unexpected(ChannelError::Closed)},
};

TEST(ChannelSend, TrySendOutcomes)
{
    for (const auto& c : kTrySendCases) {
        SCOPED_TRACE(c.name);
        // The Full row relies on this capacity: its two sends take both slots.
        auto [tx, rx] = channel<ProbePtr>(2);
        std::optional<Receiver<ProbePtr>> keep(std::move(rx));
        switch (c.setup) {
        case SendSetup::Fresh: break;
        case SendSetup::Full:
            ASSERT_TRUE(tx.try_send(std::make_unique<Probe>(1)));
            ASSERT_TRUE(tx.try_send(std::make_unique<Probe>(2)));
            break;
        case SendSetup::ReceiverDropped: keep.reset(); break;
        case SendSetup::ReceiverClosed: keep->close(); break;
        // `other` dies at the closing brace and takes the channel's only sender with it; the send
        // below then goes through the emptied `tx`.
        case SendSetup::SenderMovedFrom: {
            auto other = std::move(tx);
            break;
        }
        }
        auto value = std::make_unique<Probe>(7);
        // std::move is only a cast, so `value` may still be examined afterwards: it is null if the
        // channel took the probe and must still hold 7 if the send was refused.
        const auto result = tx.try_send(std::move(value));
        EXPECT_EQ(result, c.expected);
        // A refused value stays with the caller.
        if (!c.expected)
            ASSERT_TRUE(value && value->value == 7);
        else
            EXPECT_FALSE(value);
    }
    // Covers the accepted probe and the two left queued by the Full row; they must have gone with
    // their channels at the end of each loop turn.
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(ChannelSend, BlockingSendOutcomesWithoutWaiting)
{
    for (const auto& c : kTrySendCases) {
        if (c.setup == SendSetup::Full)
            continue;  // covered by the waiting tests below
        SCOPED_TRACE(c.name);
        // Four slots leave room for the three sends of the Fresh row, so none of them has to wait.
        auto [tx, rx] = channel<int>(4);
        std::optional<Receiver<int>> keep(std::move(rx));
        if (c.setup == SendSetup::ReceiverDropped)
            keep.reset();
        if (c.setup == SendSetup::ReceiverClosed)
            keep->close();
        if (c.setup == SendSetup::SenderMovedFrom) {
            auto other = std::move(tx);
        }
        EXPECT_EQ(tx.send(1), c.expected);
        EXPECT_EQ(tx.send(1, std::stop_token{}), c.expected);
        EXPECT_EQ(tx.send_until(1, std::chrono::steady_clock::now() + kMustHappen), c.expected);
        // The sender's own view must agree with the results above, also for the moved-from handle.
        EXPECT_EQ(tx.is_closed(), !c.expected.has_value());
    }
}

TEST(ChannelSend, StopAlreadyRequestedWinsEvenWithRoom)
{
    auto [tx, rx] = channel<int>(4);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(tx.send(1, stop.get_token()), std::unexpected(ChannelError::Stopped));
    // Stopped has to mean that the value was not queued, or a caller who retries would send it
    // twice.
    EXPECT_EQ(rx.size(), 0u);
}

TEST(ChannelSend, UnboundedNeverReportsFull)
{
    // Nothing reads during the first loop, so any hidden limit below 10000 would show up as a
    // refused try_send. Reading back also checks that the order holds while the queue grows.
    auto [tx, rx] = unbounded_channel<int>();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(tx.try_send(i));
    EXPECT_EQ(rx.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(rx.try_recv(), i);
}

TEST(ChannelSend, ZeroCapacityHoldsOne)
{
    // A capacity of 0 behaves like 1: the first value is accepted with no receiver waiting, and
    // the second finds the channel Full.
    auto [tx, rx] = channel<int>(0);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_EQ(tx.try_send(2), std::unexpected(ChannelError::Full));
}

// --- receive outcomes ----------------------------------------------------------------------

TEST(ChannelRecv, TryRecvOutcomes)
{
    auto [tx, rx] = channel<int>(4);
    // With a sender alive an empty queue is Empty, as a value may still come; after the block
    // below drops the sender, the same call gives Closed.
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Empty));
    ASSERT_TRUE(tx.send(5));
    EXPECT_EQ(rx.try_recv(), 5);
    {
        auto drop = std::move(tx);
    }
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Closed));
}

TEST(ChannelRecv, EndComesOnlyAfterLastSenderCopyAndQueueDrained)
{
    // Three senders exist once `assigned` is made. Dropping `tx` and `copy` still leaves one, so
    // the receiver must not see the end before `assigned` goes too.
    auto [tx, rx] = unbounded_channel<std::string>();
    auto copy = tx;
    Sender<std::string> assigned = copy;
    ASSERT_TRUE(tx.send("a"));
    {
        auto gone = std::move(tx);
    }
    ASSERT_TRUE(copy.send("b"));
    {
        auto gone = std::move(copy);
    }
    EXPECT_FALSE(rx.is_closed());
    ASSERT_TRUE(assigned.send("c"));
    assigned = Sender<std::string>(assigned);  // self-copy through a temporary keeps the count
    {
        auto gone = std::move(assigned);
    }
    // is_closed() tells of the senders and not of the queue: it is already true here while "a",
    // "b" and "c" are still waiting to be read.
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(rx.recv(), "a");
    EXPECT_EQ(rx.recv(), "b");
    EXPECT_EQ(rx.recv(), "c");
    // The plain recv() reports the end as nullopt, the overload with a stop token as an error that
    // can tell Closed from Stopped.
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv(std::stop_token{}), std::unexpected(RecvError::Closed));
}

TEST(ChannelRecv, StopWinsOverQueuedValueButDeadlineDoesNot)
{
    // A stop is looked at before the queue, a deadline after it. The stopped receive leaves the 1
    // in place, the next call gets it although its deadline passed a second ago, and only the
    // empty queue then turns a passed deadline into Timeout.
    auto [tx, rx] = channel<int>(4);
    ASSERT_TRUE(tx.send(1));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(rx.recv(stop.get_token()), std::unexpected(RecvError::Stopped));
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s), 1);
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s), std::unexpected(RecvError::Timeout));
}

TEST(ChannelRecv, RecvForTimesOut)
{
    // `tx` is not used but has to stay alive: without a sender the receive would end with Closed
    // instead of waiting.
    auto [tx, rx] = channel<int>(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(kMustTimeOut), std::unexpected(RecvError::Timeout));
    // Guards against a wait that comes back early, for instance on a spurious wake-up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kMustTimeOut);
}

TEST(ChannelRecv, CloseRefusesSendsButKeepsQueue)
{
    auto [tx, rx] = channel<int>(4);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    // Closing stops new values only. The 1 and 2 accepted earlier must still come out, in order,
    // before the receiver reports the end.
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(tx.send(3), std::unexpected(ChannelError::Closed));
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    // Closed and not Empty although `tx` is alive, because no send can succeed after close().
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Closed));
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelRecv, DroppingReceiverDestroysQueuedValues)
{
    {
        auto [tx, rx] = channel<ProbePtr>(8);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(tx.send(std::make_unique<Probe>(i)));
        EXPECT_EQ(Probe::live.load(), 5);
        {
            auto gone = std::move(rx);
        }
        // The queued probes must go together with the receiver, not later with the channel: `tx`
        // still exists at this point.
        EXPECT_EQ(Probe::live.load(), 0);
        EXPECT_TRUE(tx.is_closed());
        // The refused probe stays in the temporary of this expression and dies with it, which is
        // why the final count can be zero.
        EXPECT_EQ(tx.send(std::make_unique<Probe>(9)), std::unexpected(ChannelError::Closed));
    }
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(ChannelRecv, DroppingEverythingWithValuesQueuedLeaksNothing)
{
    {
        // No handle is dropped by hand here; leaving the block has to destroy the 100 queued
        // probes along with both ends.
        auto [tx, rx] = unbounded_channel<ProbePtr>();
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(tx.send(std::make_unique<Probe>(i)));
    }
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(ChannelRecv, DrainIntoTakesUpToMaxAndFreesRoom)
{
    auto [tx, rx] = channel<int>(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tx.send(i));
    std::vector<int> out;
    // The values are appended and their number is returned. Taking 2 of 3 frees two slots, so 3
    // and 4 fit, and the next call without a maximum adds 2, 3 and 4 behind the 0 and 1 already in
    // `out`.
    EXPECT_EQ(rx.drain_into(out, 2), 2u);
    EXPECT_EQ(out, (std::vector<int>{0, 1}));
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_TRUE(tx.try_send(4));
    EXPECT_EQ(rx.drain_into(out), 3u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4}));
    // An empty queue gives 0 at once; this call does not wait for a value.
    EXPECT_EQ(rx.drain_into(out), 0u);
}

TEST(ChannelBatch, ABatchTakesOneSlotWhoseRoomComesBackWithItsLastValue)
{
    // Capacity counts slots, and a batch takes one slot whatever its length, so three values fit
    // into a channel of capacity 1 while size() says 3. The slot comes back only when the 3
    // leaves; after the 1 and the 2 a send is still refused.
    auto [tx, rx] = channel<int>(1);
    std::vector<int> batch{1, 2, 3};
    ASSERT_TRUE(tx.send_batch(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(rx.size(), 3u);
    EXPECT_EQ(tx.try_send(4).error(), ChannelError::Full);
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(tx.try_send(4).error(), ChannelError::Full);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_TRUE(tx.try_send(4));
    std::vector<int> empty;
    EXPECT_TRUE(tx.send_batch(empty));  // the channel is full: a wait would never end
    EXPECT_EQ(rx.size(), 1u);  // an empty batch sends nothing
}

TEST(ChannelBatch, RecvBatchTakesWhatIsQueuedAcrossSlotsAndFreesThem)
{
    // Two batches fill both slots with the values 1, 2 and 3. One recv_batch takes them all and
    // returns both slots, so exactly two single sends fit afterwards and the third is Full.
    auto [tx, rx] = channel<int>(2);
    std::vector<int> first{1, 2};
    std::vector<int> second{3};
    ASSERT_TRUE(tx.send_batch(first));
    ASSERT_TRUE(tx.send_batch(second));
    EXPECT_EQ(tx.try_send(9).error(), ChannelError::Full);
    std::vector<int> out;
    ASSERT_TRUE(rx.recv_batch(out));
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(tx.try_send(4));
    EXPECT_TRUE(tx.try_send(5));
    EXPECT_EQ(tx.try_send(6).error(), ChannelError::Full);
}

TEST(ChannelBatch, AFailedBatchSendLeavesTheValuesWithTheCaller)
{
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(0));
    std::stop_source stop;
    stop.request_stop();
    // The batch is passed by reference and emptied only on success, so a caller can try again with
    // it. Both failures, first by the stop and then by the missing receiver, must leave 1 and 2 in
    // it.
    std::vector<int> batch{1, 2};
    EXPECT_EQ(tx.send_batch(batch, stop.get_token()).error(), ChannelError::Stopped);
    EXPECT_EQ(batch, (std::vector<int>{1, 2}));
    {
        auto gone = std::move(rx);
    }
    EXPECT_EQ(tx.send_batch(batch).error(), ChannelError::Closed);
    EXPECT_EQ(batch, (std::vector<int>{1, 2}));
}

TEST(ChannelBatch, RecvBatchEndsWithTheSendersAndStopsOnRequest)
{
    auto [tx, rx] = channel<int>(1);
    std::stop_source stop;
    stop.request_stop();
    std::vector<int> out;
    ASSERT_TRUE(tx.send(1));
    // The stop wins over the queued 1 and must leave the value in the channel: the later call
    // without a token still has to find it, even though the sender has gone by then.
    EXPECT_EQ(rx.recv_batch(out, stop.get_token()).error(), RecvError::Stopped);
    EXPECT_TRUE(out.empty());
    {
        auto gone = std::move(tx);
    }
    ASSERT_TRUE(rx.recv_batch(out));
    EXPECT_EQ(out, (std::vector<int>{1}));
    // The end is reported by a separate call, after the one that delivered the last value.
    EXPECT_EQ(rx.recv_batch(out).error(), RecvError::Closed);
}

TEST(ChannelBatch, AFullBatchSendWaitsUntilTheSlotIsEmptied)
{
    auto [tx, rx] = channel<int>(1);
    std::vector<int> batch{1, 2};
    ASSERT_TRUE(tx.send_batch(batch));
    std::atomic<bool> sent{false};
    // The thread gets its own copy of the sender. It is const inside this non-mutable lambda, so
    // sending has to work through a const handle.
    std::jthread producer([&, tx = tx] {
        std::vector<int> more{3, 4};
        EXPECT_TRUE(tx.send_batch(more));
        sent = true;
    });
    std::vector<int> out;
    // Takes one value at a time to look at the producer between the 1 and the 2. At that moment
    // the 2 still holds the only slot, so the second batch cannot have been sent, however the
    // threads are scheduled.
    while (out.size() < 4) {
        if (out.size() == 1) {
            EXPECT_FALSE(sent.load());  // one value of the first batch is still queued
        }
        auto value = rx.recv();
        ASSERT_TRUE(value);
        out.push_back(*value);
    }
    producer.join();
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));
}

// A value that counts how often it is moved.
struct Counted {
    explicit Counted(int v, int* m) : value(v), moves(m) {}
    // Both move operations count into the shared counter. Declaring them also removes the copy
    // operations, so no copy can slip past the count.
    Counted(Counted&& other) noexcept : value(other.value), moves(other.moves) { ++*moves; }
    Counted& operator=(Counted&& other) noexcept
    {
        value = other.value;
        moves = other.moves;
        ++*moves;
        return *this;
    }
    int value;
    // Points at a counter owned by the test. Only moves write through it and destruction does not,
    // so the counter may be declared after the channel.
    int* moves;
};

TEST(ChannelBatch, AVectorSentIntoAnEmptyChannelReachesAnEmptyReaderWithoutAMovePerValue)
{
    auto [tx, rx] = channel<Counted>(1);
    int moves = 0;
    std::vector<Counted> batch;
    for (int i = 0; i < 100; ++i)
        batch.emplace_back(i, &moves);
    // Growing the vector above moves its elements too, so counting starts only once the batch is
    // complete.
    moves = 0;
    ASSERT_TRUE(tx.send_batch(batch));
    std::vector<Counted> out;
    ASSERT_EQ(rx.drain_into(out), 100u);
    // No move for 100 values means that the vector's own buffer went through the channel into
    // `out` instead of its elements one by one.
    EXPECT_EQ(moves, 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)].value, i);
}

// Every way in and out, at random, against a plain queue: a batch kept whole, values queued
// behind it, partial takes of it and takes into a vector already holding values keep one order.
TEST(ChannelBatch, EveryMixOfSendsAndTakesKeepsTheOrder)
{
    // Unbounded, because this single thread would wait for itself for good if a send ever blocked.
    auto [tx, rx] = unbounded_channel<int>();
    std::deque<int> expected;
    // The fixed seed gives the same steps in each run, so a failure can be repeated.
    std::mt19937 random(7);
    int next = 0;
    std::vector<int> out;
    for (int step = 0; step < 20'000; ++step) {
        switch (random() % 6) {
        case 0:
            ASSERT_TRUE(tx.try_send(next));
            expected.push_back(next++);
            break;
        // Two of the six draws lead here, so these batches come up twice as often as single sends.
        // Their length runs from 0 to 4, which includes the empty batch.
        case 1:
        case 2: {
            std::vector<int> batch(random() % 5);
            for (auto& value : batch) {
                value = next++;
                expected.push_back(value);
            }
            ASSERT_TRUE(tx.send_batch(batch));
            EXPECT_TRUE(batch.empty());
            break;
        }
        // Uses a deque where the other batches are vectors, so send_batch also meets a container
        // whose storage is not one block. With `next` at 10 it holds 10 and 11, and `next` ends at
        // 12.
        case 3: {
            std::deque<int> batch{next, next + 1};
            expected.push_back(next++);
            expected.push_back(next++);
            ASSERT_TRUE(tx.send_batch(batch));
            break;
        }
        case 4:
            // The plain queue decides whether "nothing there" is right: an empty answer while
            // values are expected would mean a lost one.
            if (auto value = rx.try_recv()) {
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(*value, expected.front());
                expected.pop_front();
            } else {
                EXPECT_TRUE(expected.empty());
            }
            break;
        case 5: {
            // About half of the drains go into a vector that keeps its earlier values; the
            // comparison therefore starts at `before`.
            if (random() % 2)
                out.clear();
            const std::size_t before = out.size();
            // About one draw in three has no limit, as -1 becomes the largest size_t; the others
            // allow 0 to 3. The call must take the smaller of the limit and the queue length: a
            // limit of 3 with 2 queued gives 2.
            const std::size_t max = random() % 3 == 0 ? static_cast<std::size_t>(-1) : random() % 4;
            const std::size_t taken = rx.drain_into(out, max);
            ASSERT_EQ(taken, std::min(max, expected.size()));
            ASSERT_EQ(out.size(), before + taken);
            for (std::size_t i = before; i < out.size(); ++i) {
                EXPECT_EQ(out[i], expected.front());
                expected.pop_front();
            }
            break;
        }
        }
        // Comparing sizes after each step stops the test at the step where the two queues part.
        ASSERT_EQ(rx.size(), expected.size());
    }
}

TEST(ChannelBatch, ValuesStillQueuedWhenTheReceiverGoesAreDestroyedOnce)
{
    // use_count() shows how many copies of the pointer exist. The batches queue 3 + 2 and the
    // local makes 6; taking one value out leaves 5. Back outside the block it must be 1: a higher
    // number would mean a leaked value.
    auto value = std::make_shared<int>(1);
    {
        auto [tx, rx] = channel<std::shared_ptr<int>>(2);
        std::vector<std::shared_ptr<int>> whole{value, value, value};
        ASSERT_TRUE(tx.send_batch(whole));
        std::vector<std::shared_ptr<int>> behind{value, value};
        ASSERT_TRUE(tx.send_batch(behind));
        EXPECT_EQ(rx.try_recv().value(), value);  // a batch taken in part
        EXPECT_EQ(value.use_count(), 5);
    }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(ChannelRecv, RingWrapsAndGrowsKeepingOrder)
{
    auto [tx, rx] = unbounded_channel<int>();
    int next_in = 0;
    int next_out = 0;
    // Interleave so the ring's head moves before it grows.
    for (int round = 1; round <= 12; ++round) {
        // Round n puts in 7n values and takes out 5n, so the backlog grows by 2n each time: 2
        // after the first round, 156 after the twelfth. The loop after the rounds empties that
        // rest.
        for (int i = 0; i < round * 7; ++i)
            ASSERT_TRUE(tx.send(next_in++));
        for (int i = 0; i < round * 5; ++i)
            ASSERT_EQ(rx.try_recv(), next_out++);
    }
    while (next_out < next_in)
        ASSERT_EQ(rx.try_recv(), next_out++);
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Empty));
}

// --- waiting -------------------------------------------------------------------------------

TEST(ChannelWait, FullSendWaitsUntilRoom)
{
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    // Nobody reads yet and the only slot is taken, so this send has to run into its deadline.
    EXPECT_EQ(tx.send_until(2, std::chrono::steady_clock::now() + kMustTimeOut),
              std::unexpected(ChannelError::Timeout));
    std::atomic<bool> sent{false};
    std::jthread producer([&, tx = tx] {
        // The captured `tx` is const here; the copy is a separate handle that counts as a further
        // sender until the thread ends.
        auto copy = tx;
        EXPECT_TRUE(copy.send(2));
        sent = true;
    });
    EXPECT_EQ(rx.recv(), 1);
    // The producer may not have got its 2 in yet, so this waits with a limit instead of using
    // try_recv.
    EXPECT_EQ(rx.recv_for(kMustHappen), 2);
    producer.join();
    EXPECT_TRUE(sent);
}

// The ways to end a wait. Who the peer is depends on the test: a blocked send loses its receiver,
// a blocked receive loses its sender, but PeerClosed calls close() on the receiver in both.
enum class Wake { Stop, PeerDropped, PeerClosed };

// Holds the expected error for both directions, as one table serves the blocked send and the
// blocked receive.
struct WakeCase {
    const char* name;
    Wake wake;
    ChannelError send_error;
    RecvError recv_error;
};

const WakeCase kWakeCases[] = {
    {"stop", Wake::Stop, ChannelError::Stopped, RecvError::Stopped},
    {"peer dropped", Wake::PeerDropped, ChannelError::Closed, RecvError::Closed},
    {"peer closed", Wake::PeerClosed, ChannelError::Closed, RecvError::Closed},
};

TEST(ChannelWait, BlockedSendIsWoken)
{
    for (const auto& c : kWakeCases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = channel<int>(1);
        std::optional<Receiver<int>> receiver(std::move(rx));
        // Takes the only slot, so the producer's send has something to wait for.
        ASSERT_TRUE(tx.send(0));
        std::stop_source stop;
        // Starts out as success, which no row expects, so a result that was not written fails the
        // check. The thread writes it and the test reads it only after join(), so it needs no
        // lock.
        Result<void, ChannelError> result;
        std::jthread producer([&] { result = tx.send(1, stop.get_token()); });
        std::this_thread::sleep_for(5ms);  // let it block (the outcome is the same if it has not)
        switch (c.wake) {
        case Wake::Stop: stop.request_stop(); break;
        case Wake::PeerDropped: receiver.reset(); break;
        case Wake::PeerClosed: receiver->close(); break;
        }
        producer.join();
        EXPECT_EQ(result, std::unexpected(c.send_error));
    }
}

TEST(ChannelWait, BlockedRecvIsWoken)
{
    for (const auto& c : kWakeCases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = channel<int>(1);
        std::optional<Sender<int>> sender(std::move(tx));
        std::stop_source stop;
        Result<int, RecvError> result;
        // The deadline is a safety net: if a wake-up were lost, the receive would return Timeout
        // and fail the comparison instead of hanging the test.
        std::jthread consumer(
            [&] { result = rx.recv_until(std::chrono::steady_clock::now() + kMustHappen, stop.get_token()); });
        std::this_thread::sleep_for(5ms);
        switch (c.wake) {
        case Wake::Stop: stop.request_stop(); break;
        case Wake::PeerDropped: sender.reset(); break;
        // Closes the very receiver the consumer is waiting on, from another thread; that wait has
        // to notice it.
        case Wake::PeerClosed: rx.close(); break;
        }
        consumer.join();
        EXPECT_EQ(result, std::unexpected(c.recv_error));
    }
}

TEST(ChannelWait, WaitClosed)
{
    auto [tx, rx] = channel<int>(1);
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    // False means that the stop ended the wait while the receiver still existed; true, as expected
    // further down, means that the channel closed.
    EXPECT_FALSE(tx.wait_closed(stop.get_token()));
    stopper.join();

    std::optional<Receiver<int>> receiver(std::move(rx));
    std::jthread dropper([&] {
        std::this_thread::sleep_for(5ms);
        receiver.reset();
    });
    // An empty stop_token can never report a stop, so only the dropped receiver can end this wait.
    EXPECT_TRUE(tx.wait_closed(std::stop_token{}));
}

TEST(ChannelWait, WaitClosedDoesNotSwallowRoomWakeUps)
{
    // Two threads wait on the same full channel for different things, one for its closing and one
    // for room. Taking the 0 frees a slot; if that wake-up went only to the first thread, the
    // sender would sleep on and the 1 would not arrive.
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(0));
    std::stop_source stop;
    std::jthread closed_waiter([&] { EXPECT_FALSE(tx.wait_closed(stop.get_token())); });
    // The sleeps make it likely that the closing waiter is there first. Another order changes what
    // is exercised but not the expected results.
    std::this_thread::sleep_for(2ms);
    std::jthread sender([&] { EXPECT_TRUE(tx.send(1)); });
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rx.recv(), 0);
    EXPECT_EQ(rx.recv_for(kMustHappen), 1);
    // Needed before the scope ends: closed_waiter is joined by its destructor while the receiver
    // still exists, so without the stop that join would not return.
    stop.request_stop();
}

// --- races ---------------------------------------------------------------------------------

// Many producers and consumers through a small bounded channel: everything sent arrives exactly
// once, and each producer's values arrive in order at any one consumer.
TEST(ChannelStress, ManyProducersManyConsumersBackPressure)
{
    constexpr int kProducers = 6;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 2000;
    auto [tx, rx] = channel<std::pair<int, int>>(8);
    std::vector<std::vector<int>> seen_count(kConsumers, std::vector<int>(kProducers, 0));
    std::atomic<long long> sum{0};
    std::atomic<int> received{0};
    {
        std::vector<std::jthread> threads;
        for (int c = 0; c < kConsumers; ++c) {
            // `rx = &rx` captures a pointer, so all consumers pull from the one receiver.
            threads.emplace_back([&, c, rx = &rx] {
                std::vector<int> last(kProducers, -1);
                while (auto item = rx->recv()) {
                    auto [producer, value] = *item;
                    // Values of one producer must rise at each consumer but may have gaps, because
                    // other consumers take some of them. Starting from -1 lets the first value, 0,
                    // pass.
                    EXPECT_GT(value, last[producer]);
                    last[producer] = value;
                    sum += value;
                    ++received;
                    ++seen_count[c][producer];
                }
            });
        }
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([p, sender = tx] {
                for (int i = 0; i < kPerProducer; ++i)
                    ASSERT_TRUE(sender.send({p, i}));
            });
        }
        {
            // The original sender has to go as well. Otherwise the consumers would keep waiting
            // after the last producer ended, and the joins at the end of the enclosing block would
            // hang.
            auto drop = std::move(tx);
        }
    }
    EXPECT_EQ(received.load(), kProducers * kPerProducer);
    // Each producer sends 0 to 1999, which adds up to 1999000, and six of them make 11994000. The
    // sum can catch a duplicate that hides a lost value from the count.
    EXPECT_EQ(sum.load(), static_cast<long long>(kProducers) * kPerProducer * (kPerProducer - 1) / 2);
}

// The receiver goes away at a random point while producers are blocked on a full channel:
// every producer must see Closed and nothing may leak.
TEST(ChannelStress, ReceiverDroppedAtRandomPoints)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The receiver leaves after 0 to 199 values, so some rounds drop it before it has read
        // anything.
        const int take = static_cast<int>(rng() % 200);
        const std::size_t capacity = 1 + rng() % 4;
        std::atomic<int> accepted{0};
        auto [tx, rx] = channel<ProbePtr>(capacity);
        std::optional<Receiver<ProbePtr>> receiver(std::move(rx));
        std::vector<std::jthread> producers;
        for (int p = 0; p < 4; ++p) {
            producers.emplace_back([&accepted, sender = tx, p] {
                for (int i = 0;; ++i) {
                    // One call in three is a try_send, shifted by `p` so the producers do not do
                    // it in step. A Full answer just discards that probe and the loop goes on.
                    auto r = (i + p) % 3 == 0 ? sender.try_send(std::make_unique<Probe>(i))
                                              : sender.send(std::make_unique<Probe>(i));
                    // This is the only way out of the loop, so a producer that missed the closing
                    // would keep the clear() below from returning.
                    if (!r && r.error() == ChannelError::Closed)
                        return;
                    if (r)
                        ++accepted;
                }
            });
        }
        {
            auto drop = std::move(tx);
        }
        int taken = 0;
        while (taken < take && receiver->recv())
            ++taken;
        receiver.reset();
        producers.clear();  // joins: each producer must have seen Closed
        // The difference is what was still queued when the receiver went. It can be compared only
        // after the join, since a producer raises the counter after its send returns and may lag
        // behind the reader.
        EXPECT_GE(accepted.load(), taken);
        EXPECT_EQ(Probe::live.load(), 0);
    }
}

// Producers go away at random points: the consumer sees the end exactly after every accepted
// value.
TEST(ChannelStress, SendersDroppedAtRandomPoints)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Picks a bounded channel of 1 to 8 slots or an unbounded one, so both kinds have to end
        // in the same way.
        auto [tx, rx] = rng() % 2 ? channel<int>(1 + rng() % 8) : unbounded_channel<int>();
        std::atomic<int> accepted{0};
        std::vector<std::jthread> producers;
        for (int p = 0; p < 5; ++p) {
            // May be 0, which gives a producer that leaves without sending.
            const int count = static_cast<int>(rng() % 300);
            producers.emplace_back([&accepted, sender = tx, count] {
                for (int i = 0; i < count; ++i) {
                    if (sender.send(i))
                        ++accepted;
                }
            });
        }
        {
            auto drop = std::move(tx);
        }
        int received = 0;
        // The loop ends by itself once the last sender copy has gone and the queue is empty;
        // ending sooner would make `received` fall short.
        while (rx.recv())
            ++received;
        producers.clear();
        EXPECT_EQ(received, accepted.load());
        EXPECT_TRUE(rx.is_closed());
    }
}

// Waiters that time out or give up mix with waiters that block for good: whatever wake-ups the
// leavers took, the blocked ones still get every value and the producers never stall.
TEST(ChannelStress, TimeoutsMixedWithBlockingWaits)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 1500;
    auto [tx, rx] = channel<int>(2);
    std::atomic<int> received{0};
    {
        std::vector<std::jthread> threads;
        for (int c = 0; c < 3; ++c) {
            threads.emplace_back([&] {
                while (rx.recv())
                    ++received;
            });
        }
        for (int c = 0; c < 3; ++c) {
            threads.emplace_back([&, seed = c] {
                std::mt19937 rng(static_cast<unsigned>(seed));
                // Only timeouts count towards the 200, so these threads leave while values may
                // still be flowing. The three blocking consumers stay and take the rest.
                for (int gave_up = 0; gave_up < 200;) {
                    auto r = rx.recv_for(std::chrono::microseconds(rng() % 100));
                    if (r)
                        ++received;
                    else if (r.error() == RecvError::Closed)
                        return;
                    else
                        ++gave_up;
                }
            });
        }
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([p, sender = tx] {
                std::mt19937 rng(static_cast<unsigned>(100 + p));
                for (int i = 0; i < kPerProducer; ++i) {
                    // Even numbers go through the blocking send, odd ones through sends with a
                    // deadline under 100 microseconds, repeated until one is accepted.
                    if (i % 2 == 0) {
                        ASSERT_TRUE(sender.send(i));
                        continue;
                    }
                    while (true) {
                        auto r = sender.send_until(
                            int{i}, std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 100));
                        if (r)
                            break;
                        // The receiver outlives all the threads, so Timeout is the only error that
                        // can be right. A value that timed out must not be queued as well, or the
                        // retry would push the total above 4 * 1500 = 6000.
                        ASSERT_EQ(r.error(), ChannelError::Timeout);
                    }
                }
            });
        }
        {
            auto drop = std::move(tx);
        }
    }
    EXPECT_EQ(received.load(), kProducers * kPerProducer);
}

// Stop requests land on blocked senders and receivers at random moments while values flow; no
// value is lost or duplicated by a waiter that leaves.
TEST(ChannelStress, StopRequestsWhileWaiting)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto [tx, rx] = channel<int>(2);
        std::stop_source stop;
        std::atomic<int> accepted{0};
        std::atomic<int> received{0};
        {
            std::vector<std::jthread> threads;
            for (int p = 0; p < 3; ++p) {
                threads.emplace_back([&, sender = tx] {
                    for (int i = 0; i < 2000; ++i) {
                        auto r = sender.send(i, stop.get_token());
                        // A refused value is not counted, whichever way the send ended, so
                        // `accepted` holds exactly what the channel took over.
                        if (!r)
                            return;
                        ++accepted;
                    }
                });
            }
            {
                auto drop = std::move(tx);
            }
            for (int c = 0; c < 3; ++c) {
                threads.emplace_back([&] {
                    while (true) {
                        auto r = rx.recv(stop.get_token());
                        // Ends on Stopped, or on Closed if the producers finished all their values
                        // before the stop came.
                        if (!r)
                            return;
                        ++received;
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
            stop.request_stop();
        }
        int rest = 0;
        // The threads are joined, so nothing else touches the channel. At most two values can be
        // left in it, and together with the received ones they must match the accepted ones; a
        // receiver that took a value and then reported Stopped would leave the sum short.
        while (rx.try_recv())
            ++rest;
        EXPECT_EQ(received.load() + rest, accepted.load());
    }
}

TEST(ChannelWeakSender, UpgradesOnlyWhileASenderExistsAndNeverKeepsTheChannelOpen)
{
    auto [sender, receiver] = channel<int>(4);
    WeakSender<int> weak(sender);
    {
        // The upgraded sender lives only in this block, so it cannot be what holds the channel
        // open later.
        auto upgraded = weak.upgrade();
        ASSERT_TRUE(upgraded.has_value());
        ASSERT_TRUE(upgraded->send(1).has_value());
    }
    {
        auto gone = std::move(sender);
    }
    EXPECT_EQ(receiver.recv(), std::optional<int>(1));
    // The end has to arrive although `weak` still exists: a weak handle does not count as a
    // sender.
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_TRUE(receiver.is_closed());
    // The receiver still exists here, so it is the missing sender, and not a destroyed channel,
    // that makes the upgrade fail.
    EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(ChannelWeakSender, AnUpgradedSenderKeepsTheChannelOpenAfterTheOriginalGoes)
{
    auto [sender, receiver] = channel<int>(4);
    WeakSender<int> weak(sender);
    // The result counts as a full sender: the channel stays open after the original goes and ends
    // only when this one is reset.
    auto upgraded = weak.upgrade();
    ASSERT_TRUE(upgraded.has_value());
    {
        auto gone = std::move(sender);
    }
    EXPECT_FALSE(receiver.is_closed());
    ASSERT_TRUE(upgraded->send(2).has_value());
    EXPECT_EQ(receiver.recv(), std::optional<int>(2));
    upgraded.reset();
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelWeakSender, UpgradeFailsOnceTheWholeChannelIsGoneOrForAnEmptyHandle)
{
    // Sits in an optional outside the block so that it can outlive both ends of the channel.
    std::optional<WeakSender<int>> weak;
    {
        auto [sender, receiver] = channel<int>(1);
        weak.emplace(sender);
    }
    EXPECT_FALSE(weak->upgrade().has_value());
    EXPECT_FALSE(WeakSender<int>().upgrade().has_value());
}

}  // namespace
}  // namespace talvaro::core::channel_tests
