/*
 * Pins down how AgentStream behaves over a channel of batches, a channel of single items and a
 * plain function. Items can be read one at a time with next, or in groups with next_batch and
 * poll_batch, which append to the caller's vector. A channel-backed stream ends once its sender
 * has gone and what was queued has been read. As a wait source it reports ready for items and for
 * the end alike, so a poll after waking has to tell the two apart.
 */
#include "agent_client/agent_stream.hpp"
#include "core/select.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace talvaro::agent_client {
namespace {

using Ints = std::vector<int>;

TEST(AgentStreamOverBatches, YieldsEveryItemInOrderAcrossBatchesThenEnds)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    // The empty batch in the middle must be taken neither for an item nor for the end.
    for (const auto& batch : {Ints{1, 2}, Ints{}, Ints{3}})
        ASSERT_TRUE(sender.send(Ints(batch)).has_value());
    auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
    {
        // The sender goes before anything is read, so the queued batches have to outlive it.
        auto gone = std::move(sender);
    }
    Ints seen;
    while (auto item = stream.next())
        seen.push_back(*item);
    EXPECT_EQ(seen, (Ints{1, 2, 3}));
    EXPECT_TRUE(stream.ended());
}

TEST(AgentStreamOverBatches, HandsOnTheRestOfABatchAndThenWholeOnes)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    ASSERT_TRUE(sender.send(Ints{1, 2, 3}).has_value());
    ASSERT_TRUE(sender.send(Ints{4, 5}).has_value());
    auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));

    // Taking 1 leaves 2 and 3 in hand. The next batch read gives just that rest, without joining
    // the queued 4 and 5 to it.
    EXPECT_EQ(stream.next(), std::optional<int>(1));
    Ints out;
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{2, 3}));
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{2, 3, 4, 5})) << "appended, not replaced";

    {
        auto gone = std::move(sender);
    }
    out.clear();
    EXPECT_FALSE(stream.next_batch(out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(stream.ended());
}

TEST(AgentStreamOverBatches, AReadWithNoBatchAtHandTakesEveryQueuedBatchWholeAndInOrder)
{
    struct Case {
        const char* name;
        bool poll;
    };
    for (const auto& c : {Case{"next_batch", false}, Case{"poll_batch", true}}) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = core::unbounded_channel<Ints>();
        auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
        // For a poll, false covers both Empty and Ended, which is why ended() is checked
        // separately at the finish.
        const auto read = [&](Ints& out) {
            return c.poll ? stream.poll_batch(out) == StreamPoll::Items : stream.next_batch(out);
        };
        // With nothing left over from an earlier read, one call gathers all four batches: 2 + 0 +
        // 1 + 2 gives five items.
        for (const auto& batch : {Ints{1, 2}, Ints{}, Ints{3}, Ints{4, 5}})
            ASSERT_TRUE(sender.send(Ints(batch)).has_value());
        Ints out;
        ASSERT_TRUE(read(out));
        EXPECT_EQ(out, (Ints{1, 2, 3, 4, 5}));
        // Nothing that comes after the read is in it.
        ASSERT_TRUE(sender.send(Ints{6}).has_value());
        out.clear();
        ASSERT_TRUE(read(out));
        EXPECT_EQ(out, (Ints{6}));
        {
            auto gone = std::move(sender);
        }
        out.clear();
        EXPECT_FALSE(read(out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(stream.ended());
    }
}

TEST(AgentStreamOverBatches, DroppingTheStreamTellsTheSender)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    {
        // The stream owns the receiver, so its end closes the channel even though a batch is still
        // unread.
        auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
        ASSERT_TRUE(sender.send(Ints{1}).has_value());
    }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(Ints{2}).has_value());
}

TEST(AgentStream, ASourceOfSingleItemsGivesOneItemPerBatch)
{
    int next = 0;
    // Gives 0, then 1, then the end. The two items come in separate reads because a function
    // source is asked for one item per batch.
    auto stream = AgentStream<int>::from_function([&]() -> std::optional<int> {
        if (next == 2)
            return std::nullopt;
        return next++;
    });
    Ints out;
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{0}));
    ASSERT_TRUE(stream.next_batch(out));
    EXPECT_EQ(out, (Ints{0, 1}));
    EXPECT_FALSE(stream.next_batch(out));
    EXPECT_TRUE(stream.ended());
}

TEST(AgentStreamAsWaitSource, IsReadyExactlyWhenAPollFindsItemsOrTheEnd)
{
    struct Case {
        const char* name;
        bool batches;
    };
    for (const auto& c : {Case{"items", false}, Case{"batches", true}}) {
        SCOPED_TRACE(c.name);
        auto [items_tx, items_rx] = core::unbounded_channel<int>();
        auto [batches_tx, batches_rx] = core::unbounded_channel<Ints>();
        // Only the chosen receiver moves into the stream; the other channel stays idle for that
        // case.
        auto stream = c.batches ? AgentStream<int>::from_batch_receiver(std::move(batches_rx))
                                : AgentStream<int>::from_receiver(std::move(items_rx));
        // Returns nothing, as ASSERT_TRUE requires of the function it is used in. Single items go
        // out one by one, yet the poll below must collect both at once.
        const auto send = [&](Ints values) {
            if (c.batches) {
                ASSERT_TRUE(batches_tx.send(std::move(values)).has_value());
                return;
            }
            for (int value : values)
                ASSERT_TRUE(items_tx.send(value).has_value());
        };
        Ints out;
        EXPECT_FALSE(stream.select_ready());
        EXPECT_EQ(stream.poll_batch(out), StreamPoll::Empty);
        send({1, 2});
        EXPECT_TRUE(stream.select_ready());
        EXPECT_EQ(stream.poll_batch(out), StreamPoll::Items);
        EXPECT_EQ(out, (Ints{1, 2}));
        EXPECT_FALSE(stream.select_ready());
        {
            // Both senders are dropped so that the same lines serve either case.
            auto gone = std::move(items_tx);
            auto also_gone = std::move(batches_tx);
        }
        EXPECT_TRUE(stream.select_ready());
        EXPECT_EQ(stream.poll_batch(out), StreamPoll::Ended);
        EXPECT_TRUE(stream.ended());
        // The vector was not cleared, so this shows that the poll which found the end added
        // nothing.
        EXPECT_EQ(out, (Ints{1, 2}));
    }
}

TEST(AgentStreamAsWaitSource, AWaitOverItAndAnotherSourceWakesForItsItems)
{
    auto [sender, receiver] = core::unbounded_channel<Ints>();
    auto [other_tx, other_rx] = core::unbounded_channel<int>();
    auto stream = AgentStream<int>::from_batch_receiver(std::move(receiver));
    // The thread owns the only live sender, so the stream ends when the thread is done with it.
    std::jthread producer([sender = std::move(sender)] { core::discard(sender.send(Ints{7, 8})); });
    core::WaitSet waits;
    // Added first, so it has index 0 and the stream has index 1. Its sender stays alive and
    // silent, which leaves the stream as the only source that can wake the wait.
    waits.add(other_rx);
    waits.add(stream);
    auto first = waits.wait();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1u);
    Ints out;
    EXPECT_EQ(stream.poll_batch(out), StreamPoll::Items);
    EXPECT_EQ(out, (Ints{7, 8}));
    producer.join();
    // The end, once the producer's sender has gone, wakes the wait as well.
    first = waits.wait();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(stream.poll_batch(out), StreamPoll::Ended);
    EXPECT_EQ(waits.poll(), std::optional<std::size_t>(1)) << "an ended stream stays ready";
}

}  // namespace
}  // namespace talvaro::agent_client
