/*
 * Exercises the delivery service with scripted agents: looking up sessions, queueing behind a busy
 * member, interrupting, and dropping streams early. Most tests script the agent first, then send,
 * and hold the first message open with a gate or an interrupt so that later ones have to wait in
 * line. A delivery is watched from several sides: its reply and activity streams, its start
 * signal, its outcome, and what the agent and the log recorded. Since dropping the streams cancels
 * a delivery, tests that look at the outcome afterwards copy it out beforehand.
 */
#include "discussion/default_discussion_service.hpp"
#include "discussion/detail/queued_delivery.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace talvaro::discussion::default_discussion_service_tests {
namespace {

using namespace test_fixture;
using agent_client::ActivityChunkFromAgent;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using testing::ScriptedReply;

// How long a test watches for something that must not happen. The full time is spent on every
// passing run, and a shorter one could miss a late event.
constexpr auto kQuiet = 100ms;

// Each update written as "<start>", its delta ("|done" on a done chunk) or "error:<message>".
std::vector<std::string> read_updates(ReplyUpdateStream updates)
{
    std::vector<std::string> out;
    // Three layers are unpacked here: no update ends the stream, an update without a value is an
    // error, and a value holding no chunk is the start marker. A chunk "Hello" followed by an
    // empty done chunk therefore reads as "Hello", "|done".
    while (auto update = updates.next()) {
        if (!*update)
            out.push_back("error:" + update->error().message());
        else if (!update->value())
            out.push_back("<start>");
        else
            out.push_back(update->value()->delta + (update->value()->done ? "|done" : ""));
    }
    return out;
}

// One chunk, then nothing until the test opens the agent's gate.
ScriptedReply gated_reply(std::string text)
{
    ScriptedReply reply;
    reply.steps.push_back({0ms, std::move(text)});
    reply.wait_for_gate = true;
    return reply;
}

// One chunk, then silence until an interrupt, after which " rest" is still sent. A reader of the
// whole reply sees the first chunk, " rest" and then the error "Prompt interrupted".
ScriptedReply held_reply(std::string first)
{
    ScriptedReply reply;
    reply.steps.push_back({0ms, std::move(first)});
    reply.hold_until_interrupt = true;
    reply.after_interrupt = {" rest"};
    return reply;
}

class DiscussionServiceTest : public DeliveryTest {};

TEST_F(DiscussionServiceTest, SessionLookupFailuresNameTheMemberOrTheSession)
{
    struct Case {
        const char* name;
        std::optional<std::string> session;
        std::string message;
    };
    // The first member has no session id at all; the second has one that no client was registered
    // under. Both ways of sending must fail in the call itself, with the same message, rather than
    // through a reply stream.
    const Case cases[] = {
        {"no agent session id", std::nullopt, "Member m1 has no active session"},
        {"session not registered", "gone", "Session gone is unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = member("m1", c.session);
        auto host = service->send_host_message(m, "hi");
        ASSERT_FALSE(host.has_value());
        EXPECT_EQ(host.error().code(), AgentClientErrorCode::StreamFailure);
        EXPECT_EQ(host.error().message(), c.message);
        auto operation = service->send_message_operation(m, "hi");
        ASSERT_FALSE(operation.has_value());
        EXPECT_EQ(operation.error().message(), c.message);
    }
}

TEST_F(DiscussionServiceTest, AnUnqueuedHostMessageYieldsItsFilteredReplyWithoutAStartMarker)
{
    auto agent = add_agent("s1");
    ScriptedReply reply;
    // The first chunk is a complete marker line, which the updates must leave out, so "Hello" is
    // the first text to come through.
    reply.steps = {{0ms, std::string("TL_SILENT_ACK\n")}, {0ms, std::string("Hello")}};
    agent->script(reply);
    auto delivery = service->send_host_message(member("m1", "s1"), "hi");
    ASSERT_TRUE(delivery.has_value());
    // Nothing is ahead in the line, so the delivery is not marked as queued and its updates carry
    // no "<start>".
    EXPECT_FALSE(delivery->queued);
    EXPECT_EQ(read_updates(queued_delivery::reply_updates(std::move(*delivery))),
              (std::vector<std::string>{"Hello", "|done"}));
    EXPECT_FALSE(log->contains("discussion:message:queued"));
}

TEST_F(DiscussionServiceTest, AHostMessageToABusyMemberIsQueuedAndStreamsOnlyAfterTheMessageAhead)
{
    auto agent = add_agent("s1");
    agent->script(gated_reply("ahead"));
    const auto m = member("m1", "s1");
    auto ahead = service->send_message_operation(m, "ahead");
    ASSERT_TRUE(ahead.has_value());
    auto delivery = service->send_host_message(m, "host");
    ASSERT_TRUE(delivery.has_value());
    EXPECT_TRUE(delivery->queued);
    const auto queued = log->find("discussion:message:queued");
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->meta["priority"], "host");
    EXPECT_EQ(queued->meta["sessionId"], "s1");
    // Empty, as opposed to Closed, means that the stream is still open and merely has nothing to
    // give yet.
    EXPECT_EQ(delivery->reply.try_recv().error(), core::RecvError::Empty);
    // Gives a host message that wrongly overtakes the one ahead time to show itself before the
    // same checks are made again.
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(delivery->reply.try_recv().error(), core::RecvError::Empty);
    EXPECT_EQ(agent->prompts().size(), 1u);
    agent->open_gate();
    EXPECT_EQ(read_all(ahead->reply), (std::vector<std::string>{"ahead", ""}));
    EXPECT_EQ(read_all(delivery->reply), (std::vector<std::string>{"reply to host", ""}));
}

TEST_F(DiscussionServiceTest, AQueuedHostMessageYieldsOneStartMarkerBeforeItsFirstChunk)
{
    auto agent = add_agent("s1");
    agent->script(gated_reply("ahead"));
    const auto m = member("m1", "s1");
    auto ahead = service->send_message_operation(m, "ahead");
    ASSERT_TRUE(ahead.has_value());
    auto delivery = service->send_host_message(m, "host");
    ASSERT_TRUE(delivery.has_value());
    ASSERT_TRUE(delivery->queued);
    // The delivery is moved into the task so that its updates are already being consumed while the
    // message waits; the lambda is mutable because it moves the delivery on.
    auto updates = std::async(std::launch::async, [d = std::move(*delivery)]() mutable {
        return read_updates(queued_delivery::reply_updates(std::move(d)));
    });
    agent->open_gate();
    read_all(ahead->reply);
    // The marker appears once, when the turn comes, and not when the message joins the line.
    EXPECT_EQ(updates.get(), (std::vector<std::string>{"<start>", "reply to host", "|done"}));
    EXPECT_EQ(agent->prompts(), (std::vector<std::string>{"ahead", "host"}));
    EXPECT_EQ(agent->max_running(), 1u);
}

TEST_F(DiscussionServiceTest, AQueuedHostMessageInterruptedWhileWaitingYieldsOnlyTheError)
{
    auto agent = add_agent("s1");
    agent->script(held_reply("first"));
    const auto m = member("m1", "s1");
    auto ahead = service->send_message_operation(m, "ahead");
    ASSERT_TRUE(ahead.has_value());
    auto delivery = service->send_host_message(m, "host");
    ASSERT_TRUE(delivery.has_value());
    // Copied before the delivery is moved away, so the test can still follow the result.
    auto outcome = delivery->outcome;
    auto updates = std::async(std::launch::async, [d = std::move(*delivery)]() mutable {
        return read_updates(queued_delivery::reply_updates(std::move(d)));
    });
    // Reading the first chunk makes sure that the interrupt meets a reply in progress, with the
    // host message still waiting behind it.
    auto first = ahead->reply.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(text_of(*first), "first");
    ASSERT_TRUE(service->interrupt(m).has_value());
    // No "<start>" comes before the error, because the message never got its turn.
    EXPECT_EQ(updates.get(), (std::vector<std::string>{"error:Message interrupted"}));
    auto result = outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value().error().message(), "Message interrupted");
    // The running reply ends differently from the waiting one: what the agent still sends is
    // passed on, followed by the agent's own error.
    EXPECT_EQ(read_all(ahead->reply), (std::vector<std::string>{" rest", "error:Prompt interrupted"}));
    EXPECT_EQ(agent->prompts(), (std::vector<std::string>{"ahead"}));
}

TEST_F(DiscussionServiceTest, InterruptFailsTheWaitingMessagesAndInterruptsTheAgentOnce)
{
    auto agent = add_agent("s1");
    agent->script(held_reply("first"));
    const auto m = member("m1", "s1");
    auto ahead = service->send_message_operation(m, "ahead");
    ASSERT_TRUE(ahead.has_value());
    auto waiting_host = service->send_host_message(m, "host");
    ASSERT_TRUE(waiting_host.has_value());
    // This call returns only when the message gets its turn or fails, so it needs a thread of its
    // own. The host message above is handed back at once, even while queued.
    auto waiting = std::async(std::launch::async, [&] { return service->send_message_operation(m, "broadcast"); });
    // The three are the running message, the host message and this one; interrupting sooner could
    // miss the last.
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s1") == 3; }));
    auto first = ahead->reply.recv();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(service->interrupt(m).has_value());
    auto failed = waiting.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Message interrupted");
    auto host_item = waiting_host->reply.recv();
    ASSERT_TRUE(host_item.has_value());
    EXPECT_EQ(text_of(*host_item), "error:Message interrupted");
    EXPECT_EQ(read_all(ahead->reply), (std::vector<std::string>{" rest", "error:Prompt interrupted"}));
    // Three messages were in line, yet the agent is interrupted once, for the one it was running.
    // The other two fail without reaching it.
    EXPECT_EQ(agent->interrupts(), 1u);
    std::vector<std::string> lines;
    for (const auto& e : log->entries()) {
        if (e.message.starts_with("discussion:interrupt:"))
            lines.push_back(e.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"discussion:interrupt:start", "discussion:interrupt:dispatched"}));
}

TEST_F(DiscussionServiceTest, InterruptOfAMemberWithoutALiveClientOrSession)
{
    // A session id without a registered client is no error here: the interrupt succeeds and is
    // logged as dispatched.
    ASSERT_TRUE(service->interrupt(member("m1", "unregistered")).has_value());
    EXPECT_TRUE(log->contains("discussion:interrupt:dispatched"));
    // Cleared so that the final check concerns the second interrupt alone, which must log its
    // start but no dispatch.
    log->clear();
    auto failed = service->interrupt(member("m2", std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Member m2 has no active session");
    const auto start = log->find("discussion:interrupt:start");
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(start->meta["sessionId"].is_null());
    EXPECT_EQ(start->meta["memberId"], "m2");
    EXPECT_FALSE(log->contains("discussion:interrupt:dispatched"));
}

TEST_F(DiscussionServiceTest, AHostMessageDroppedWhileQueuedNeverReachesTheAgent)
{
    auto agent = add_agent("s1");
    agent->script(gated_reply("ahead"));
    const auto m = member("m1", "s1");
    auto ahead = service->send_message_operation(m, "ahead");
    ASSERT_TRUE(ahead.has_value());
    auto dropped = service->send_host_message(m, "dropped");
    ASSERT_TRUE(dropped.has_value());
    auto behind = std::async(std::launch::async, [&] { return service->send_message_operation(m, "behind"); });
    // With the dropped message in the middle of three, the test can see the one behind it move up.
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s1") == 3; }));
    auto outcome = dropped->outcome;
    // The start signal is taken out on its own so that it can be observed after both streams are
    // gone.
    std::optional<StartReceiver> started(std::move(*dropped->started));
    {
        // Moving the stream into a local of an inner block destroys it at the closing brace, while
        // the rest of the delivery lives on.
        auto gone = std::move(dropped->reply);
    }
    {
        auto gone = std::move(dropped->activity);
    }
    auto result = outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value().error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(result->value().error().message(), "Message abandoned");
    // Closed without a value: the signal's sender went away without the message ever starting.
    EXPECT_EQ(started->wait_for(kMustHappen).error(), core::RecvError::Closed);
    // Down from three to two, read without polling: by the time the outcome is known, the place in
    // line must already be free.
    EXPECT_EQ(service->queue().line_length("s1"), 2u);
    agent->open_gate();
    read_all(ahead->reply);
    auto next = behind.get();
    ASSERT_TRUE(next.has_value());
    read_all(next->reply);
    EXPECT_EQ(agent->prompts(), (std::vector<std::string>{"ahead", "behind"}));
}

TEST_F(DiscussionServiceTest, ARefusedPromptOnTheHostPathIsTheOnlyReplyItemAndTheOutcome)
{
    auto agent = add_agent("s1");
    ScriptedReply refused;
    // The agent turns the prompt down. Sending still succeeds, and the refusal arrives as the
    // single reply item and as the outcome.
    refused.send_error = AgentClientError(AgentClientErrorCode::Busy, "agent busy");
    agent->script(refused);
    auto delivery = service->send_host_message(member("m1", "s1"), "hi");
    ASSERT_TRUE(delivery.has_value());
    EXPECT_EQ(read_all(delivery->reply), (std::vector<std::string>{"error:agent busy"}));
    auto result = delivery->outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value().error().message(), "agent busy");
    // The start signal fires even though the prompt is refused, since the message did get its
    // turn.
    EXPECT_TRUE(delivery->started->wait_for(kMustHappen).has_value());
    EXPECT_TRUE(test_support::eventually([&] { return !service->queue().has_line("s1"); }));
}

TEST_F(DiscussionServiceTest, AHostConsumerDroppingItsStreamsMidReplyInterruptsOnceAtOnceAndTheRestIsDrained)
{
    auto agent = add_agent("s1");
    agent->script(held_reply("Hel"));
    auto delivery = service->send_host_message(member("m1", "s1"), "hi");
    ASSERT_TRUE(delivery.has_value());
    auto first = delivery->reply.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(text_of(*first), "Hel");
    auto outcome = delivery->outcome;
    {
        auto gone = std::move(delivery->reply);
    }
    {
        auto gone = std::move(delivery->activity);
    }
    // The scripted reply would stay silent forever, so dropping the two streams is what must bring
    // the interrupt.
    EXPECT_TRUE(agent->wait_for_interrupts(1, 1s)) << "the interrupt must come at once";
    EXPECT_TRUE(log->wait_for("discussion:reply:abandoned:drained", kMustHappen));
    auto result = outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value().error().code(), AgentClientErrorCode::Cancelled);
    // Leaves time for a second interrupt to appear before the count is checked.
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(agent->interrupts(), 1u);
}

TEST_F(DiscussionServiceTest, TheHostOutcomeIsPublishedOnlyAfterTheActivityEnded)
{
    auto agent = add_agent("s1");
    ScriptedReply reply;
    for (int i = 0; i < 20; ++i)
        reply.steps.push_back(testing::thought_step(std::to_string(i)));
    reply.steps.push_back(testing::chunk_step("done"));
    agent->script(reply);
    auto delivery = service->send_host_message(member("m1", "s1"), "hi");
    ASSERT_TRUE(delivery.has_value());
    auto outcome = delivery->outcome;
    // The reply is read on another thread while the activity is deliberately left unread until the
    // outcome is there.
    auto reader = std::async(std::launch::async, [&] { return read_all(delivery->reply); });
    ASSERT_TRUE(outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen).has_value());
    std::size_t thoughts = 0;
    for (;;) {
        // This does not wait, so an activity stream still open after the outcome would give Empty
        // and fail the check below.
        auto item = delivery->activity.try_next();
        if (!item) {
            EXPECT_EQ(item.error(), core::RecvError::Closed) << "the activity must have ended before the outcome";
            break;
        }
        ++thoughts;
    }
    // Only an upper bound: the test does not insist that all 20 thoughts are kept for a reader who
    // comes this late.
    EXPECT_LE(thoughts, 20u);
    EXPECT_EQ(reader.get(), (std::vector<std::string>{"done", ""}));
}

TEST_F(DiscussionServiceTest, SendMessageDropsTheActivitySoDroppingItsReplyInterrupts)
{
    auto agent = add_agent("s1");
    agent->script(held_reply("Hel"));
    auto reply = service->send_message(member("m1", "s1"), "hi");
    ASSERT_TRUE(reply.has_value());
    // Reading one chunk first puts the reply under way, so the drop that follows falls in the
    // middle of it.
    auto first = reply->next();
    ASSERT_TRUE(first.has_value());
    *reply = {};
    // The caller was given no activity stream to drop, so letting go of the reply alone must be
    // enough.
    EXPECT_TRUE(agent->wait_for_interrupts(1, kMustHappen));
}

}  // namespace
}  // namespace talvaro::discussion::default_discussion_service_tests
