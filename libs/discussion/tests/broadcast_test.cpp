/*
 * Broadcasts one member's answer to a meeting of scripted agents and checks who receives it, which
 * errors come back and what is logged. The source and the members already marked as failed are
 * skipped, while a member without a session yields an error. The later tests run the broadcast on
 * a second thread, because the call lasts until its recipients are done, and steer it from the
 * test thread through an agent's gate or a stop token. Queue lengths, prompts and log lines tell
 * the test when the broadcast has reached the wanted point.
 */
#include "discussion/broadcast/detail/reply.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>

namespace talvaro::discussion::broadcast_tests {
namespace {

using namespace test_fixture;
using testing::ScriptedReply;

class BroadcastTest : public DeliveryTest {
protected:
    BroadcastTest()
    {
        meeting.id = "meeting-1";
        meeting.status = domain::MeetingStatus::Active;
        meeting.members = {member("m1", "s1"), member("m2", "s2"), member("m3", "s3"), member("m4", std::nullopt)};
        // Adding the agents in member order makes agents[i] serve meeting.members[i] for the first
        // three; m4 has no session and so no agent. The tests index both lists on that basis.
        for (const char* session : {"s1", "s2", "s3"})
            agents.push_back(add_agent(session));
    }
    // m2 delivering a message that holds its turn until its agent's gate opens.
    core::Result<DeliveryOperation, agent_client::AgentClientError> busy_m2()
    {
        ScriptedReply ahead;
        ahead.steps.push_back({0ms, std::string("busy")});
        ahead.wait_for_gate = true;
        agents[1]->script(ahead);
        // The caller keeps the returned operation: after opening the gate it reads this reply to
        // its end, which brings the message ahead to a close.
        return service->send_message_operation(meeting.members[1], "ahead");
    }

    domain::Meeting meeting;
    std::vector<std::shared_ptr<testing::ScriptedAgentClient>> agents;
};

TEST_F(BroadcastTest, OnlyRecipientsThatAreNeitherTheSourceNorFailedAreSentTheAnswer)
{
    // m3 has a live session, so its empty prompt list can only come from being named here. Of the
    // four members m1 is the source and m3 has failed, which leaves m2 to be sent the answer and
    // m4 to produce the one error.
    const std::set<std::string> failed = {"m3"};
    auto errors = broadcast::broadcast_reply(context(), meeting, meeting.members[0], "my answer", meeting.members,
                                             failed, service);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0],
        DiscussionError(DiscussionErrorCode::StreamFailure, "Member m4 has no active session").with_member_id("m4"));
    EXPECT_TRUE(agents[0]->prompts().empty());
    ASSERT_EQ(agents[1]->prompts().size(), 1u);
    EXPECT_NE(agents[1]->prompts()[0].find("FROM: Member m1\n"), std::string::npos);
    EXPECT_TRUE(agents[2]->prompts().empty());

    // The last two fields are JSON values so that nullptr compares equal to a logged null: m2
    // expects a session and a null error code, m4 a null session and an error code.
    struct Line {
        std::string recipient;
        nlohmann::json session;
        nlohmann::json error_code;
    };
    const Line lines[] = {{"m2", "s2", nullptr}, {"m4", nullptr, "StreamFailure"}};
    const auto starts = log->entries_with_message("discussion:broadcast:start");
    const auto ends = log->entries_with_message("discussion:broadcast:end");
    // Exactly two entries, with m2 and m4 both found below, means that the skipped m1 and m3 leave
    // no line at all.
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.recipient);
        for (const auto* entries : {&starts, &ends}) {
            auto found = std::find_if(entries->begin(), entries->end(),
                                      [&](const auto& e) { return e.meta["recipientMemberId"] == line.recipient; });
            ASSERT_NE(found, entries->end());
            EXPECT_EQ(found->meta["sessionId"], line.session);
            EXPECT_EQ(found->meta["sourceMemberId"], "m1");
            EXPECT_EQ(found->meta["meetingId"], "meeting-1");
        }
        // This result is used without a check because the loop above has already asserted that an
        // end entry exists for this recipient.
        auto end = std::find_if(ends.begin(), ends.end(),
                                [&](const auto& e) { return e.meta["recipientMemberId"] == line.recipient; });
        EXPECT_EQ(end->meta["errorCode"], line.error_code);
        EXPECT_TRUE(end->meta["elapsedMs"].is_number_integer());
        EXPECT_GE(end->meta["elapsedMs"].get<long>(), 0);
    }
}

TEST_F(BroadcastTest, AMeetingOfOneHasNoRecipientAndLogsNothing)
{
    const std::vector<domain::MeetingMember> alone = {meeting.members[0]};
    EXPECT_TRUE(broadcast::broadcast_reply(context(), meeting, alone[0], "x", alone, {}, service).empty());
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
}

TEST_F(BroadcastTest, ARecipientStillBusyHoldsUpNoOtherRecipient)
{
    auto busy = busy_m2();
    ASSERT_TRUE(busy.has_value());

    // m2 is busy with the message ahead; m3 takes the answer meanwhile.
    const std::vector<domain::MeetingMember> recipients = {meeting.members[1], meeting.members[2]};
    auto sent = std::async(std::launch::async, [&] {
        return broadcast::broadcast_reply(context(), meeting, meeting.members[0], "answer", recipients, {}, service);
    });
    // The gate is still closed here, so m3 having its prompt shows that it did not wait behind m2.
    ASSERT_TRUE(agents[2]->wait_for_prompts(1, kMustHappen));
    EXPECT_EQ(agents[1]->prompts(), (std::vector<std::string>{"ahead"}));
    EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout) << "done before its busy recipient had the answer";

    agents[1]->open_gate();
    // Once the message ahead has ended, m2's turn passes to the answer, and only then can the
    // broadcast return.
    read_all(busy->reply);
    ASSERT_EQ(sent.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(sent.get().empty());
    ASSERT_EQ(agents[1]->prompts().size(), 2u);
    EXPECT_NE(agents[1]->prompts()[1].find("FROM: Member m1\n"), std::string::npos);
}

TEST_F(BroadcastTest, AStopEndsTheBroadcastAtOnceAndGivesUpThePlacesInLine)
{
    auto busy = busy_m2();
    ASSERT_TRUE(busy.has_value());

    std::stop_source stop;
    const std::vector<domain::MeetingMember> recipients = {meeting.members[0], meeting.members[1]};
    auto sent = std::async(std::launch::async, [&] {
        return broadcast::broadcast_reply(context(), meeting, meeting.members[0], "answer", recipients, {}, service,
                                          stop.get_token());
    });
    // Two in line means the message ahead plus the waiting answer. Stopping earlier could end the
    // broadcast before it had taken a place, and the test would prove nothing about giving one up.
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s2") == 2; }));
    stop.request_stop();
    // The gate is still closed, so returning at all shows the stop cut the wait short. The empty
    // result shows that a stopped delivery is not reported as an error.
    EXPECT_TRUE(sent.get().empty());
    // Polled, since the place may be given up shortly after the broadcast itself has returned.
    EXPECT_TRUE(test_support::eventually([&] { return service->queue().line_length("s2") == 1; }));
    agents[1]->open_gate();
    read_all(busy->reply);
    EXPECT_EQ(agents[1]->prompts(), (std::vector<std::string>{"ahead"}));
}

TEST_F(BroadcastTest, AStopAbandonsAResponseAlreadyStreamingWhileItsAgentIsSilent)
{
    ScriptedReply silent;
    silent.steps.push_back(testing::chunk_step("thinking it over"));
    // Without an interrupt this reply would never end, so the broadcast can finish only by
    // abandoning it.
    silent.hold_until_interrupt = true;
    agents[1]->script(silent);

    std::stop_source stop;
    const std::vector<domain::MeetingMember> recipients = {meeting.members[0], meeting.members[1]};
    auto sent = std::async(std::launch::async, [&] {
        return broadcast::broadcast_reply(context(), meeting, meeting.members[0], "answer", recipients, {}, service,
                                          stop.get_token());
    });
    ASSERT_TRUE(agents[1]->wait_for_prompts(1, kMustHappen));
    // The prompt's arrival does not yet mean that its reply is being forwarded; waiting for this
    // log line places the stop after forwarding has begun.
    ASSERT_TRUE(test_support::eventually([&] { return log->contains("discussion:reply:forward:start"); }));
    stop.request_stop();
    EXPECT_TRUE(sent.get().empty());
    EXPECT_TRUE(agents[1]->wait_for_interrupts(1, 1s));

    // Sending waits for the member's turn, so it runs on its own thread and a turn that was never
    // released shows up as a timeout below.
    auto next =
        std::async(std::launch::async, [&] { return service->send_message_operation(meeting.members[1], "next"); });
    ASSERT_EQ(next.wait_for(kMustHappen), std::future_status::ready);
    auto operation = next.get();
    ASSERT_TRUE(operation.has_value());
    // The empty last item is the closing chunk, which carries no text.
    EXPECT_EQ(read_all(operation->reply), (std::vector<std::string>{"reply to next", ""}));
    ASSERT_EQ(agents[1]->prompts().size(), 2u);
    EXPECT_EQ(agents[1]->prompts()[1], "next");
    EXPECT_EQ(agents[1]->interrupts(), 1u);
}

}  // namespace
}  // namespace talvaro::discussion::broadcast_tests
