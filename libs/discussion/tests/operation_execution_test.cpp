/*
 * Runs sends against a scripted agent and checks how the reply stream, the activity stream, the
 * outcome and the session's turn in the queue end relative to one another. A script is set on the
 * agent before the send, because a gate or a hold in it lets the test decide when the reply may go
 * on. The test then reads or drops the streams and compares the agent's interrupt count, the
 * queue's line and the captured log. Two rules run through the cases: an interrupt needs both
 * streams gone, and the turn is released before the outcome can be seen.
 */
#include "discussion/operation_execution.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace talvaro::discussion::operation_execution_tests {
namespace {

using namespace test_fixture;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using testing::ScriptedReply;
using testing::ScriptedStep;

// Shortening it weakens the tests without failing them, since a late interrupt would then go
// unseen.
constexpr auto kQuiet = 100ms;  // long enough for a wrong interrupt to show up

// After "Hel" the agent is held until an interrupt, and "lo" and " world" are still to come after
// it, so a drain has something left to consume.
ScriptedReply silent_after_first_chunk()
{
    ScriptedReply reply;
    reply.steps.push_back({0ms, std::string("Hel")});
    reply.hold_until_interrupt = true;
    reply.after_interrupt = {"lo", " world"};
    return reply;
}

class OperationExecutionTest : public DeliveryTest {};

TEST_F(OperationExecutionTest, AReplyReadToItsEndFindsTheOutcomePresentAndTheTurnAlreadyPassedOn)
{
    auto agent = add_agent("s1");
    ScriptedReply first;
    first.steps = {{0ms, std::string("one ")}, {0ms, std::string("two")}};
    first.wait_for_gate = true;
    agent->script(first);
    const auto m = member("m1", "s1");
    auto operation = service->send_message_operation(m, "first");
    ASSERT_TRUE(operation.has_value());
    // This send waits until the first message gives up the turn, so it needs a thread of its own;
    // called here directly, it would keep the gate below from being opened.
    auto second = std::async(std::launch::async, [&] { return service->send_message_operation(m, "second"); });
    // A length of 2 counts the first message at the head as well as the waiting second one.
    // Opening the gate earlier could end the first turn before there was anyone to pass it to.
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s1") == 2; }));
    agent->open_gate();

    // The script has two steps but three entries are expected: a reply read to its end closes with
    // an empty one.
    EXPECT_EQ(read_all(operation->reply), (std::vector<std::string>{"one ", "two", ""}));
    // borrow() looks at the value as it stands and does not wait, so the outcome must already be
    // set when the reply ends. The outer has_value() says that it arrived, the inner one that the
    // delivery succeeded.
    const auto outcome = operation->outcome.borrow();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
    EXPECT_TRUE(log->contains("discussion:session:released"));
    // The first entry is gone: the second holds the head or has already been served.
    EXPECT_LE(service->queue().line_length("s1"), 1u);
    auto next = second.get();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(read_all(next->reply), (std::vector<std::string>{"reply to second", ""}));
    // Two sends went to one session, and a maximum of 1 shows that their turns never overlapped.
    EXPECT_EQ(agent->max_running(), 1u);
    EXPECT_EQ(agent->interrupts(), 0u);
}

// What the consumer drops, and when; the agent has sent one chunk and then sends nothing until it
// is interrupted.
struct DropCase {
    const char* name;
    bool drop_reply;
    bool drop_activity;
    bool activity_later;  // the activity is dropped only after a quiet while
    bool reply_later;  // the reply is dropped only after a quiet while
    // Checked after the immediate drops and before the later ones. A 1 also makes the test wait
    // for the interrupt instead of sleeping through the quiet time.
    std::size_t interrupts_before_later_drop;
    // A 1 also makes the test wait for the outcome and the drain; with 0 the agent is still held
    // when the count is checked.
    std::size_t interrupts_at_end;
};

// In "reply dropped, activity later" the reply goes first and the count must stay 0 through the
// quiet time; then the activity goes and the count becomes 1. Rows that keep a stream end at 0,
// because one remaining consumer is enough to let the agent carry on.
const DropCase kDropCases[] = {
    {"both streams dropped", true, true, false, false, 1, 1},
    {"reply dropped, activity kept", true, false, false, false, 0, 0},
    {"reply dropped, activity later", true, true, true, false, 0, 1},
    {"activity dropped, reply later", true, true, false, true, 0, 1},
    {"activity dropped, reply kept", false, true, false, false, 0, 0},
};

TEST_F(OperationExecutionTest, DroppingTheStreamsMidReplyInterruptsOnceWhenBothAreGoneAndDrainsTheRest)
{
    for (const auto& c : kDropCases) {
        SCOPED_TRACE(c.name);
        // A session and agent per row start the interrupt count at 0 and let the log check below
        // pick out this row's entry.
        const std::string session = std::string("s-") + c.name;
        auto agent = add_agent(session);
        agent->script(silent_after_first_chunk());
        auto operation = service->send_message_operation(member("m1", session), "hello");
        ASSERT_TRUE(operation.has_value());
        // Receiving "Hel" first makes sure that the drops fall in the middle of the reply.
        auto first = operation->reply.recv();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(text_of(*first), "Hel");

        // An optional lets reset() destroy each stream at a chosen moment while the operation
        // object lives on.
        std::optional<ReplyReceiver> reply(std::move(operation->reply));
        std::optional<ObservedActivity> activity(std::move(operation->activity));
        auto outcome = operation->outcome;
        if (c.drop_reply && !c.reply_later)
            reply.reset();
        if (c.drop_activity && !c.activity_later)
            activity.reset();
        // An expected interrupt can be awaited, but a wrong one can only be ruled out by letting
        // time pass.
        if (c.interrupts_before_later_drop == 1) {
            EXPECT_TRUE(agent->wait_for_interrupts(1, 1s)) << "the interrupt must come at once";
        } else {
            std::this_thread::sleep_for(kQuiet);
        }
        EXPECT_EQ(agent->interrupts(), c.interrupts_before_later_drop);
        if (c.activity_later)
            activity.reset();
        if (c.reply_later)
            reply.reset();
        if (c.interrupts_at_end == 1) {
            ASSERT_TRUE(agent->wait_for_interrupts(1, kMustHappen));
            ASSERT_TRUE(outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen).has_value());
            EXPECT_TRUE(log->wait_for_if(
                [&](const auto& e) {
                    return e.message == "discussion:reply:abandoned:drained" && e.meta["sessionId"] == session;
                },
                kMustHappen));
            // Leaves time for a second, wrong interrupt to arrive before the count is compared
            // with 1.
            std::this_thread::sleep_for(kQuiet);
        }
        // A stream that the row keeps is destroyed only at the end of the iteration, after this
        // check, so its end cannot affect the count.
        EXPECT_EQ(agent->interrupts(), c.interrupts_at_end);
    }
}

TEST_F(OperationExecutionTest, AnAbandonedReplyIsDrainedAndTheOutcomeComesOnlyAfterTheTurnIsReleased)
{
    auto agent = add_agent("s1");
    agent->script(silent_after_first_chunk());
    const auto m = member("m1", "s1");
    auto operation = service->send_message_operation(m, "hello");
    ASSERT_TRUE(operation.has_value());
    ASSERT_TRUE(operation->reply.recv().has_value());
    auto outcome = operation->outcome;
    {
        // The inner scope destroys the moved stream at its closing brace. The activity follows in
        // the next block, and only then are both gone.
        auto gone = std::move(operation->reply);
    }
    {
        auto gone = std::move(operation->activity);
    }
    auto result = outcome.wait_for([](const auto& v) { return v.has_value(); }, kMustHappen);
    ASSERT_TRUE(result.has_value());
    // Three layers are unwrapped: the wait did not time out, an outcome is present, and that
    // outcome is an error.
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().code(), AgentClientErrorCode::Cancelled);
    // Neither this check nor the next one waits, so both fail if the outcome is published before
    // the turn is released.
    EXPECT_TRUE(log->contains("discussion:session:released"));
    EXPECT_FALSE(service->queue().has_line("s1"));
    // The forwarder may log its end after the outcome is out, so the entries are copied only once
    // that line is there.
    ASSERT_TRUE(log->wait_for("discussion:reply:forward:end", kMustHappen));
    const auto entries = log->entries();
    std::vector<std::string> order;
    for (const auto& e : entries) {
        if (e.message.starts_with("discussion:reply:"))
            order.push_back(e.message);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"discussion:reply:forward:start", "discussion:reply:abandoned:cancel",
                                        "discussion:reply:abandoned:drained", "discussion:reply:forward:end"}));
    EXPECT_EQ(agent->interrupts(), 1u);
}

TEST_F(OperationExecutionTest, AFailedInterruptOfAnAbandonedReplyIsLoggedAndDrainingGoesOn)
{
    auto agent = add_agent("s1");
    ScriptedReply reply;
    // Held after "a" until the interrupt, however late the reply is dropped.
    reply.steps = {{0ms, std::string("a")}};
    reply.hold_until_interrupt = true;
    agent->script(reply);
    // Set before the send, so that it is in place when the drops below cause the interrupt.
    agent->fail_next_interrupt(AgentClientError(AgentClientErrorCode::StreamFailure, "pipe closed"));
    auto operation = service->send_message_operation(member("m1", "s1"), "hello");
    ASSERT_TRUE(operation.has_value());
    ASSERT_TRUE(operation->reply.recv().has_value());
    {
        auto gone = std::move(operation->reply);
    }
    {
        auto gone = std::move(operation->activity);
    }
    auto warning = log->wait_for("abandoned reply cancellation failed", kMustHappen);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->level, logging::LogLevel::Warn);
    EXPECT_EQ(warning->meta["error"], "pipe closed");
    EXPECT_EQ(warning->meta["subsystem"], "discussion");
    // A drain that gave up on the interrupt's error would never log this, and the wait would time
    // out.
    EXPECT_TRUE(log->wait_for("discussion:reply:abandoned:drained", kMustHappen));
}

TEST_F(OperationExecutionTest, ACancelAfterTheDeliveryFinishedNeverInterrupts)
{
    auto agent = add_agent("s1");
    // No delivery runs here; the cancellation object is driven directly. This first half shows
    // that a cancel before finish() does reach the agent, which gives the unchanged count below
    // its meaning.
    OperationCancellation running(agent);
    ASSERT_TRUE(running.cancel({}).has_value());
    EXPECT_EQ(agent->interrupts(), 1u);

    OperationCancellation finished(agent);
    finished.finish(std::nullopt, {});
    // After finish() a cancel still reports success but leaves the shared agent's count at 1.
    ASSERT_TRUE(finished.cancel({}).has_value());
    EXPECT_EQ(agent->interrupts(), 1u);
    EXPECT_FALSE(finished.running());
}

TEST_F(OperationExecutionTest, TheCompletionStartsOnlyOnceTheAgentsOutcomeIsThere)
{
    auto agent = add_agent("s1");
    // The gate keeps the reply open, so the task count below is taken while the delivery is still
    // running.
    ScriptedReply held;
    held.steps = {{0ms, std::string("held")}};
    held.wait_for_gate = true;
    agent->script(held);
    auto operation = service->send_message_operation(member("m1", "s1"), "hello");
    ASSERT_TRUE(operation.has_value());
    // The agent's task and the reply forwarder run; nothing waits for the outcome meanwhile.
    EXPECT_EQ(tasks->active(), 2u);
    agent->open_gate();
    EXPECT_EQ(read_all(operation->reply), (std::vector<std::string>{"held", ""}));
    const auto outcome = operation->outcome.borrow();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
    EXPECT_TRUE(log->contains("discussion:session:released"));
}

TEST_F(OperationExecutionTest, ARefusedPromptReleasesTheTurnAndIsTheCallsError)
{
    auto agent = add_agent("s1");
    ScriptedReply refused;
    // The send itself fails, so the caller gets an error and no streams whose end could release
    // the turn. The failing call must therefore have released it before returning.
    refused.send_error = AgentClientError(AgentClientErrorCode::AuthRequired, "Sign in again");
    agent->script(refused);
    auto operation = service->send_message_operation(member("m1", "s1"), "hello");
    ASSERT_FALSE(operation.has_value());
    EXPECT_EQ(operation.error().message(), "Sign in again");
    EXPECT_TRUE(log->contains("discussion:session:released"));
    EXPECT_FALSE(service->queue().has_line("s1"));
}

TEST_F(OperationExecutionTest, DiagnosticsCountTheWaitAndTheTimeTheTurnWasHeld)
{
    auto agent = add_agent("s1");
    ScriptedReply slow;
    slow.steps = {{0ms, std::string("slow")}};
    slow.wait_for_gate = true;
    agent->script(slow);
    const auto m = member("m1", "s1");
    auto first = service->send_message_operation(m, "first");
    ASSERT_TRUE(first.has_value());
    auto second = std::async(std::launch::async, [&] { return service->send_message_operation(m, "second"); });
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s1") == 2; }));
    // The pause starts only when the second message is in line, so the second one's wait and the
    // first one's hold both cover these 60 ms.
    std::this_thread::sleep_for(60ms);
    agent->open_gate();
    read_all(first->reply);
    auto next = second.get();
    ASSERT_TRUE(next.has_value());
    read_all(next->reply);
    const auto dequeued = log->entries_with_message("discussion:message:dequeued");
    ASSERT_EQ(dequeued.size(), 2u);
    // Index 1 is the second message; the first had nobody ahead of it.
    EXPECT_GE(dequeued[1].meta["waitMs"].get<std::uint64_t>(), 60u);
    const auto released = log->entries_with_message("discussion:session:released");
    ASSERT_GE(released.size(), 1u);
    EXPECT_GE(released[0].meta["elapsedMs"].get<std::uint64_t>(), 60u);
    const auto queued = log->find("discussion:message:queued");
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->meta["priority"], "broadcast");
    EXPECT_EQ(queued->meta["queueLimit"], 32);
    EXPECT_EQ(queued->meta["subsystem"], "discussion");
}

}  // namespace
}  // namespace talvaro::discussion::operation_execution_tests
