/*
 * Ties an agent operation's reply stream to its separately published outcome and checks both ends
 * of that link. In-memory streams go through observe_reply, cancel_when_abandoned or
 * operation_reply::read_attempts and are then drained or polled. The outcome travels over a
 * core::watch channel that starts out empty, and a wait on it ends when a value is sent or the
 * publisher goes. Much depends on when senders, publishers and streams are destroyed, so the inner
 * blocks that move one into a short-lived local are steps of the tests.
 */
#include "agent_client/acp/prompt/detail/operation_reply.hpp"
#include "agent_client/agent_operation.hpp"
#include "core/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;

ReplyItem chunk(std::string text)
{
    return ReplyChunkFromAgent{std::move(text), false};
}

// The error is an item like any other: a stream built from the list goes on past it to whatever
// follows.
ReplyItem failure(std::string message)
{
    return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure, std::move(message)));
}

// Replays a fixed list, then reports the end on every further call. The optional counter rises on
// each call, the ones at the end included, so it tells how often the source was asked and not how
// many items it gave.
ReplyStream stream_of(std::vector<ReplyItem> items, std::shared_ptr<std::atomic<int>> pulls = nullptr)
{
    return ReplyStream::from_function(
        [items = std::move(items), next = std::size_t{0}, pulls]() mutable -> std::optional<ReplyItem> {
            if (pulls)
                ++*pulls;
            if (next == items.size())
                return std::nullopt;
            return items[next++];
        });
}

// An error item is still a filled optional, so it is collected like a chunk; only the empty
// optional stops the loop.
std::vector<ReplyItem> drain(ReplyStream& stream)
{
    std::vector<ReplyItem> items;
    while (auto item = stream.next())
        items.push_back(std::move(*item));
    return items;
}

TEST(OperationOutcome, WaitsForThePublishedValueAndReportsAMissingOne)
{
    {
        auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
        std::jthread later([p = std::move(publisher)]() mutable {
            // The delay lets the first read below begin before there is a value, so that it really
            // has to wait.
            std::this_thread::sleep_for(10ms);
            p.send(OutcomeValue(OperationResult{}));
        });
        // Taken while the channel is still empty, so the copy must learn of the later value by
        // itself.
        auto copy = outcome;
        EXPECT_TRUE(operation_outcome(outcome).has_value());
        EXPECT_TRUE(operation_outcome(copy).has_value());
    }
    {
        auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
        {
            // The publisher dies at the end of this block with nothing sent. The read below must
            // then return a local error instead of waiting forever.
            auto gone = std::move(publisher);
        }
        auto result = operation_outcome(outcome);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  AgentClientError::local(AgentClientErrorCode::StreamFailure, "Operation outcome unavailable"));
    }
}

TEST(WhenOutcomeKnown, RunsOnceThePublisherPublishesAValueOrGoes)
{
    // What the publisher does after the callback has been registered.
    enum class Then { Nothing, NoValueYet, Value, PublisherGone };
    struct Case {
        const char* name;
        bool published_before;
        Then then;
        bool runs;
    };
    const Case cases[] = {
        {"nothing yet", false, Then::Nothing, false},
        {"a change that is not the outcome", false, Then::NoValueYet, false},
        {"the outcome published", false, Then::Value, true},
        {"the publisher gone", false, Then::PublisherGone, true},
        {"published already: at once", true, Then::Nothing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;  // outlives the publisher, whose end runs what is still waiting
        auto [tx, outcome] = core::watch<OutcomeValue>(std::nullopt);
        // Held in an optional so that reset() can end the publisher at a chosen moment.
        std::optional<OutcomePublisher> publisher(std::move(tx));
        if (c.published_before)
            publisher->send(OutcomeValue(OperationResult{}));
        when_outcome_known(outcome, [&runs] { ++runs; });
        // This is a change on the channel, yet it carries no outcome, so the callback must stay
        // pending.
        if (c.then == Then::NoValueYet)
            publisher->send(std::nullopt);
        if (c.then == Then::Value)
            publisher->send(OutcomeValue(OperationResult{}));
        if (c.then == Then::PublisherGone)
            publisher.reset();
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        // In the first two cases the count is still 0 here, and losing the publisher brings it to
        // 1. In the others the callback has already run, and this must not run it again.
        publisher.reset();
        EXPECT_EQ(runs, 1);  // never twice
    }
}

TEST(ObserveReply, PassesItemsThroughAndKeepsTheLastError)
{
    const auto tasks = std::make_shared<core::TaskRunner>();  // outlives every stream below
    auto ok = observe_reply(stream_of({chunk("a"), chunk("b")}), tasks);
    EXPECT_EQ(drain(ok.reply), (std::vector<ReplyItem>{chunk("a"), chunk("b")}));
    EXPECT_TRUE(operation_outcome(ok.outcome).has_value());

    // The errors stand on both sides of a good chunk. All three items reach the reader unchanged,
    // while the outcome keeps only "second", the later error.
    auto failed = observe_reply(stream_of({failure("first"), chunk("c"), failure("second")}), tasks);
    EXPECT_EQ(drain(failed.reply), (std::vector<ReplyItem>{failure("first"), chunk("c"), failure("second")}));
    EXPECT_EQ(operation_outcome(failed.outcome).error().message(), "second");
}

TEST(ObserveReply, DroppingTheReplyStopsPullingAndPublishesWhatWasSeen)
{
    const auto tasks = std::make_shared<core::TaskRunner>();  // outlives every stream below
    auto pulls = std::make_shared<std::atomic<int>>(0);
    std::vector<ReplyItem> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(chunk(std::to_string(i)));
    auto observed = observe_reply(stream_of(many, pulls), tasks);
    EXPECT_EQ(observed.reply.next(), chunk("0"));
    {
        auto dropped = std::move(observed.reply);
    }
    // Abandoning the reply is no failure in itself: the one item seen was a chunk, so the outcome
    // holds a value.
    EXPECT_TRUE(operation_outcome(observed.outcome).has_value());
    // One item was consumed out of 100. The bound leaves room for a few pulls ahead of the reader
    // but fails if the source is drained after the drop.
    EXPECT_LE(pulls->load(), 4);
}

TEST(CancelWhenAbandoned, RunsOnlyWhenBothStreamsAreDroppedWhileRunning)
{
    const auto tasks = std::make_shared<core::TaskRunner>();  // outlives every stream below
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Holds its own share of the counter, so a call made late from another thread still has
    // something to count on.
    auto count = [calls] { ++*calls; };
    // Polls for up to five seconds and returns the count even on a timeout, so a missing call
    // shows up as a failed comparison and not as a hang.
    auto wait_for_calls = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (calls->load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return calls->load();
    };
    {
        // The activity source never reports an end, and the reply is never read, so neither stream
        // has finished when it is dropped.
        auto [reply, activity] =
            cancel_when_abandoned(stream_of({chunk("a")}), ActivityStream::from_function([] {
                                      return std::optional<ActivityChunkFromAgent>(
                                          ActivityChunkFromAgent{ActivityChunkFromAgent::Thought{"t"}});
                                  }),
                                  count, tasks);
        {
            auto gone = std::move(reply);
        }
        // Gives a wrong call time to show up; the activity stream is still held, so the count has
        // to stay 0.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls->load(), 0);
    }
    EXPECT_EQ(wait_for_calls(1), 1);

    {
        auto [reply, activity] = cancel_when_abandoned(stream_of({chunk("a")}), ActivityStream(), count, tasks);
        // Reading the reply to its end means that the operation is over, so dropping both streams
        // afterwards is not abandonment. The count stays at the 1 left by the block above.
        drain(reply);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls->load(), 1);
}

TEST(ReadAttempts, JoinsAttemptsDropsTheirErrorsAndEndsWithTheOperationError)
{
    auto [attempts_tx, attempts_rx] = core::unbounded_channel<ReplyStream>();
    auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
    // This error belongs to one attempt, so the reader never sees it: "two" from the next attempt
    // follows "one" directly.
    ASSERT_TRUE(attempts_tx.send(stream_of({chunk("one"), failure("lost sign-in")})).has_value());
    ASSERT_TRUE(attempts_tx.send(stream_of({chunk("two"), ReplyChunkFromAgent{"", true}})).has_value());
    auto reply = operation_reply::read_attempts(std::move(attempts_rx), outcome);
    EXPECT_EQ(reply.next(), chunk("one"));
    EXPECT_EQ(reply.next(), chunk("two"));
    // Uses the publisher and the sender by reference. Being declared after them, the thread is
    // joined before they are destroyed.
    std::jthread publish([&] {
        std::this_thread::sleep_for(10ms);
        publisher.send(
            OutcomeValue(std::unexpected(AgentClientError(AgentClientErrorCode::Cancelled, "Stream interrupted"))));
        // Closing the channel tells the reader that no further attempt will come.
        auto closed = std::move(attempts_tx);
    });
    EXPECT_EQ(reply.next(), ReplyItem(ReplyChunkFromAgent{"", true}));
    // The operation's own error arrives once, as an extra item after the final chunk, and only
    // then does the stream end.
    auto last = reply.next();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_FALSE(reply.next().has_value());
}

TEST(OperationReply, BatchesKeepEveryAttemptsChunksInOrderWithoutItsErrors)
{
    auto [attempts_tx, attempts_rx] = core::unbounded_channel<ReplyStream>();
    auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
    std::vector<ReplyItem> first{chunk("one"), chunk("two"), failure("lost sign-in")};
    std::vector<ReplyItem> second{chunk("three"), ReplyChunkFromAgent{"", true}};
    auto [first_tx, first_rx] = core::unbounded_channel<std::vector<ReplyItem>>();
    auto [second_tx, second_rx] = core::unbounded_channel<std::vector<ReplyItem>>();
    ASSERT_TRUE(first_tx.send(std::move(first)).has_value());
    ASSERT_TRUE(second_tx.send(std::move(second)).has_value());
    {
        auto ended = std::move(first_tx);
        auto also_ended = std::move(second_tx);
    }
    ASSERT_TRUE(attempts_tx.send(ReplyStream::from_batch_receiver(std::move(first_rx))).has_value());
    ASSERT_TRUE(attempts_tx.send(ReplyStream::from_batch_receiver(std::move(second_rx))).has_value());
    // Outcome, attempts and their batches are all in place before the first read, so the loop
    // below can finish on a single thread.
    publisher.send(OutcomeValue(OperationResult()));
    {
        auto closed = std::move(attempts_tx);
    }
    auto reply = operation_reply::read_attempts(std::move(attempts_rx), outcome);
    std::vector<ReplyItem> seen;
    std::vector<std::size_t> sizes;
    std::vector<ReplyItem> batch;
    while (reply.next_batch(batch)) {
        sizes.push_back(batch.size());
        for (auto& item : batch)
            seen.push_back(std::move(item));
        // next_batch appends to what it is given; without this the recorded sizes would be 2 and
        // 4.
        batch.clear();
    }
    EXPECT_EQ(seen,
              (std::vector<ReplyItem>{chunk("one"), chunk("two"), chunk("three"), ReplyChunkFromAgent{"", true}}));
    // Each attempt's batch comes whole, less its error.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2}));
}

TEST(OperationReply, APollHoldsTheFinalChunkUntilTheOutcomeIsPublished)
{
    auto [attempts_tx, attempts_rx] = core::unbounded_channel<ReplyStream>();
    auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
    auto [items_tx, items_rx] = core::unbounded_channel<std::vector<ReplyItem>>();
    auto reply = operation_reply::read_attempts(std::move(attempts_rx), outcome);
    std::vector<ReplyItem> out;
    EXPECT_FALSE(reply.select_ready()) << "no attempt yet";
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Empty);

    ASSERT_TRUE(attempts_tx.send(ReplyStream::from_batch_receiver(std::move(items_rx))).has_value());
    // Ready means that a poll has something to take up, not that it will yield items. Here the
    // poll takes the attempt, finds it empty, and readiness falls back to false.
    EXPECT_TRUE(reply.select_ready());
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Empty) << "the attempt has nothing yet";
    EXPECT_FALSE(reply.select_ready());

    ASSERT_TRUE(items_tx.send(std::vector<ReplyItem>{chunk("a"), failure("dropped")}).has_value());
    EXPECT_TRUE(reply.select_ready());
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Items);
    EXPECT_EQ(out, (std::vector<ReplyItem>{chunk("a")}));

    ASSERT_TRUE(items_tx.send(std::vector<ReplyItem>{chunk("b"), ReplyChunkFromAgent{"", true}}).has_value());
    {
        // With both channels closed, the outcome is the one thing still missing.
        auto ended = std::move(items_tx);
        auto closed = std::move(attempts_tx);
    }
    out.clear();
    // The whole batch is held, so "b" waits along with the final chunk behind it.
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Empty);
    EXPECT_TRUE(out.empty()) << "the final chunk's batch waits for the outcome";
    EXPECT_FALSE(reply.select_ready());

    core::WaitSet waits;
    waits.add(reply);
    // The publisher stays alive throughout, so it is the sent value that wakes the wait, not the
    // publisher's end.
    std::jthread publishing([&publisher] { publisher.send(OutcomeValue(OperationResult())); });
    ASSERT_TRUE(waits.wait().has_value());
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Items);
    EXPECT_EQ(out, (std::vector<ReplyItem>{chunk("b"), ReplyChunkFromAgent{"", true}}));
    EXPECT_EQ(reply.poll_batch(out), StreamPoll::Ended);
    // An ended reply stays ready, so a wait on it returns at once.
    EXPECT_TRUE(reply.select_ready());
}

}  // namespace
}  // namespace talvaro::agent_client
