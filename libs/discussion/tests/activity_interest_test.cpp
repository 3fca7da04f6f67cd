/*
 * Checks how the holder of an activity stream signals that somebody still wants it, and how that
 * activity is fed to the Host. The first tests wrap a plain channel with observe and watch the
 * interest flag as the wrapper is read, moved and dropped. The ProviderActivityTest cases run
 * deliver as a task between two pairs of ends: the test plays the agent on one side and the Host
 * on the other. Their common rule is that the Host's outcome appears only after the activity has
 * been passed on or given up.
 */
#include "core/task_runner.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/detail/provider_activity.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace talvaro::discussion::activity_interest_tests {
namespace {

using namespace std::chrono_literals;
using agent_client::ActivityChunkFromAgent;
using agent_client::OutcomeValue;

using test_support::kMustHappen;

ActivityChunkFromAgent thought(std::string text)
{
    return ActivityChunkFromAgent{ActivityChunkFromAgent::Thought{std::move(text)}};
}

// An inner stream whose end the test can see: its sender reports the receiver's departure.
struct Inner {
    core::Sender<ActivityChunkFromAgent> sender;
    ActivityReceiver receiver;
};
// The sends in the tests stay within the capacity, so none of them waits for a reader.
Inner inner_stream(std::size_t capacity = 8)
{
    auto [s, r] = core::channel<ActivityChunkFromAgent>(capacity);
    return Inner{std::move(s), std::move(r)};
}

TEST(ObservedActivity, YieldsTheInnerItemsAndReadsInterestedWhileHeld)
{
    auto inner = inner_stream();
    auto [activity, interest] = activity_interest::observe(std::move(inner.receiver));
    ASSERT_TRUE(inner.sender.send(thought("a")).has_value());
    EXPECT_EQ(activity.next(), thought("a"));
    EXPECT_TRUE(interest.borrow());
    {
        // Dropping the only sender ends the inner stream, which lets next return nullopt instead
        // of waiting.
        auto gone = std::move(inner.sender);
    }
    EXPECT_EQ(activity.next(), std::nullopt);
    // The interest follows the holding of the wrapper, not the state of the stream: it stays true
    // after the last item.
    EXPECT_TRUE(interest.borrow());
}

TEST(ObservedActivity, DroppingItSetsTheInterestFalseBeforeTheInnerStreamIsDropped)
{
    auto inner = inner_stream();
    auto [activity, interest] = activity_interest::observe(std::move(inner.receiver));
    // In an optional, so that reset can destroy the stream at a chosen moment while the test goes
    // on.
    std::optional<ObservedActivity> held(std::move(activity));
    // Watches the inner stream's end and looks at the flag at that moment.
    auto seen_at_end = std::async(std::launch::async, [&interest, &inner] {
        EXPECT_TRUE(inner.sender.wait_closed({}));
        return interest.borrow();
    });
    // Gives the watcher time to be waiting already. One that started after the reset would read
    // false whatever the order of the two steps, and the test would prove nothing.
    std::this_thread::sleep_for(10ms);
    held.reset();
    EXPECT_FALSE(seen_at_end.get());
    // Beyond reading false, the flag's sending side is gone as well.
    EXPECT_TRUE(interest.is_closed());
}

TEST(ObservedActivity, AMovedFromStreamLeavesTheInterestAlone)
{
    auto inner = inner_stream();
    auto [activity, interest] = activity_interest::observe(std::move(inner.receiver));
    {
        ObservedActivity moved(std::move(activity));
        {
            // Takes over and destroys an already emptied wrapper. That must not touch the flag,
            // since moved still holds the stream; only the end of moved turns it false.
            auto emptied = std::move(activity);
        }
        EXPECT_TRUE(interest.borrow());
    }
    EXPECT_FALSE(interest.borrow());
}

TEST(ObservedActivity, AsAPullStreamDroppingItEndsTheInterest)
{
    auto inner = inner_stream();
    auto [activity, interest] = activity_interest::observe(std::move(inner.receiver));
    // The wrapper is used up here, and the duty to clear the flag passes to the pull stream.
    auto stream = std::move(activity).into_stream();
    ASSERT_TRUE(inner.sender.send(thought("x")).has_value());
    EXPECT_EQ(stream.next(), thought("x"));
    EXPECT_TRUE(interest.borrow());
    // Assigning an empty stream destroys the old one while the test can still look at the flag.
    stream = {};
    EXPECT_FALSE(interest.borrow());
}

class ProviderActivityTest : public ::testing::Test {
protected:
    // The Running of a test is a local of its body and is gone by now, so the channel ends it held
    // are already dropped when the runner is shut down.
    ~ProviderActivityTest() override { tasks.shutdown(); }

    // The ends the test keeps. The operation_ ones stand for the agent's side, the host_ ones for
    // the consumer; host_items is optional so that a test can drop it early.
    struct Running {
        core::Sender<ActivityChunkFromAgent> operation_items;
        InterestReceiver operation_interest;
        agent_client::OutcomePublisher operation_outcome;
        std::optional<ActivityReceiver> host_items;
        agent_client::OperationOutcome host_outcome;
    };

    // Joins the two sides: items go from operation_items through the observed stream and deliver
    // to host_items, and the outcome goes from operation_outcome through deliver to host_outcome.
    Running start(std::size_t host_capacity = provider_activity::kHostActivityCapacity)
    {
        // Room for 128 items, so a test can send its whole load without waiting even while the
        // feed is held up.
        auto inner = inner_stream(128);
        auto [observed, interest] = activity_interest::observe(std::move(inner.receiver));
        auto [host_sender, host_receiver] = core::channel<ActivityChunkFromAgent>(host_capacity);
        auto [op_publisher, op_outcome] = core::watch<OutcomeValue>(std::nullopt);
        auto [host_publisher, host_outcome] = core::watch<OutcomeValue>(std::nullopt);
        // A shared pointer keeps the closure copyable although the ends are moved. The task takes
        // them out once, so their lifetime is then that of deliver and not of the closure.
        auto state = std::make_shared<
            std::optional<std::tuple<ObservedActivity, core::Sender<ActivityChunkFromAgent>,
                                     agent_client::OperationOutcome, agent_client::OutcomePublisher>>>();
        state->emplace(std::move(observed), std::move(host_sender), std::move(op_outcome), std::move(host_publisher));
        core::discard(tasks.spawn("test-activity", [state](std::stop_token token) {
            auto [a, s, o, p] = std::move(**state);
            state->reset();
            provider_activity::deliver(std::move(a), std::move(s), std::move(o), std::move(p), std::move(token));
        }));
        return Running{std::move(inner.sender), std::move(interest), std::move(op_publisher), std::move(host_receiver),
                       std::move(host_outcome)};
    }

    core::TaskRunner tasks;
};

// An operation's activity ends with the operation, at or just after its outcome; what the agent
// sent before then must reach the Host even when it is still on its way when the outcome is known.
TEST_F(ProviderActivityTest, EveryItemSentBeforeTheActivityEndsIsPassedOnBeforeTheChannelCloses)
{
    for (const bool items_first : {true, false}) {
        SCOPED_TRACE(items_first ? "items, then the outcome" : "the outcome, then the items");
        auto run = start();
        auto send_items = [&] {
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(run.operation_items.send(thought(std::to_string(i))).has_value());
        };
        if (items_first)
            send_items();
        run.operation_outcome.send(OutcomeValue(agent_client::OperationResult{}));
        if (!items_first) {
            // Time in which a too early outcome would show.
            std::this_thread::sleep_for(20ms);
            EXPECT_FALSE(run.host_outcome.borrow().has_value()) << "published before the activity ended";
            send_items();
        }
        {
            // With the outcome already sent, the end of the activity is the last thing the feed
            // waits for.
            auto ended = std::move(run.operation_items);
        }
        // The published outcome is the sync point: by then the five items must have been passed
        // on, the Host channel closed and the observed stream let go.
        auto published = run.host_outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
        ASSERT_TRUE(published.has_value());
        std::vector<ActivityChunkFromAgent> passed;
        run.host_items->drain_into(passed);
        EXPECT_EQ(passed.size(), 5u);
        EXPECT_TRUE(run.host_items->is_closed());
        EXPECT_FALSE(run.operation_interest.borrow());
    }
}

TEST_F(ProviderActivityTest, AHostConsumerThatDropsTheActivityStopsTheFeedAtOnceAndStillGetsTheOutcome)
{
    auto run = start();
    run.host_items.reset();
    // No item is sent, so the feed has to notice the Host's departure itself, not through a failed
    // send.
    ASSERT_TRUE(run.operation_interest.wait_for([](bool v) { return !v; }, kMustHappen).has_value());
    // The operation is still running, so giving up the activity must not make up an outcome for
    // it.
    EXPECT_TRUE(run.host_outcome.borrow() == std::nullopt);
    run.operation_outcome.send(OutcomeValue(agent_client::OperationResult{}));
    EXPECT_TRUE(run.host_outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen).has_value());
}

TEST_F(ProviderActivityTest, AFullHostChannelHoldsTheFeedAndTheOutcomeUntilThereIsRoom)
{
    // 66 items are two more than the Host channel holds, and still fit into the inner channel's
    // 128.
    auto run = start(64);
    for (int i = 0; i < 66; ++i)
        ASSERT_TRUE(run.operation_items.send(thought(std::to_string(i))).has_value());
    const auto until = std::chrono::steady_clock::now() + kMustHappen;
    while (run.host_items->size() < 64u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    // A further pause after the channel has filled, so that a size that went on growing would be
    // caught.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(run.host_items->size(), 64u);
    // The outcome is known and the activity has ended, so only the lack of room can still hold
    // back the Host's outcome.
    run.operation_outcome.send(OutcomeValue(agent_client::OperationResult{}));
    {
        auto ended = std::move(run.operation_items);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(run.host_outcome.borrow().has_value()) << "published while the feed still waited for room";
    std::size_t received = 0;
    // Each recv frees a place, and the loop ends when the feed drops its sender: the 64 held items
    // and the 2 delayed ones make 66.
    while (run.host_items->recv().has_value())
        ++received;
    EXPECT_EQ(received, 66u);
    EXPECT_TRUE(run.host_outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen).has_value());
}

TEST_F(ProviderActivityTest, AnOutcomePublisherGoneWithoutAValueGivesOutcomeUnavailable)
{
    auto run = start();
    {
        // As when the agent client's task is refused: both of the operation's ends go together.
        auto gone = std::move(run.operation_outcome);
        auto ended = std::move(run.operation_items);
    }
    auto published = run.host_outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(published.has_value());
    // The Host gets a real error value, not just a closed channel, so a consumer waiting for a
    // value is still answered.
    EXPECT_EQ(published->value().error().message(), "Operation outcome unavailable");
}

}  // namespace
}  // namespace talvaro::discussion::activity_interest_tests
