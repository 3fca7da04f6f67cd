#include "discussion/default_discussion_router.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::discussion::router_tests {
namespace {

using namespace test_fixture;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using testing::ScriptedAgentClient;
using testing::ScriptedReply;

ScriptedReply text_reply(std::vector<std::string> chunks)
{
    ScriptedReply reply;
    for (auto& chunk : chunks)
        reply.steps.push_back({0ms, std::move(chunk)});
    return reply;
}

ScriptedReply gated_reply(std::string text)
{
    auto reply = text_reply({std::move(text)});
    reply.wait_for_gate = true;
    return reply;
}

struct Collected {
    std::map<std::string, std::string> text;  // member id → deltas joined
    std::map<std::string, std::vector<std::string>> states;  // member id → delivery states
    std::vector<DiscussionError> errors;
    std::size_t items = 0;
};

Collected collect(RouterReplyStream stream)
{
    Collected out;
    while (auto item = stream.next()) {
        ++out.items;
        if (!*item) {
            out.errors.push_back(item->error());
            continue;
        }
        if ((*item)->delivery)
            out.states[(*item)->member_id].push_back(std::string(to_wire(*(*item)->delivery)));
        out.text[(*item)->member_id] += (*item)->delta;
    }
    return out;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

class DiscussionRouterTest : public DeliveryTest {
protected:
    DiscussionRouterTest()
        : meetings(std::make_shared<domain::MeetingCache>()),
          router(std::make_shared<DefaultDiscussionRouter>(service, meetings, context()))
    {
    }

    // Members m1..m<count> with sessions s1..; each has its own scripted agent.
    domain::Meeting& meeting_of(std::size_t count, domain::MeetingStatus status = domain::MeetingStatus::Active)
    {
        meeting.id = "meeting-1";
        meeting.status = status;
        meeting.members.clear();
        for (std::size_t i = 1; i <= count; ++i) {
            const auto id = std::to_string(i);
            meeting.members.push_back(member("m" + id, "s" + id));
            agents["m" + id] = add_agent("s" + id);
        }
        store();
        return meeting;
    }
    void store()
    {
        meetings->with_meetings([this](auto& map) { map[meeting.id] = meeting; });
    }
    const domain::MeetingMember& member_of(std::string_view id) const
    {
        for (const auto& m : meeting.members)
            if (m.id == id)
                return m;
        throw std::out_of_range("no member");
    }
    std::vector<std::string> prompts_of(const std::string& id) const { return agents.at(id)->prompts(); }

    std::shared_ptr<domain::MeetingCache> meetings;
    std::shared_ptr<DefaultDiscussionRouter> router;
    domain::Meeting meeting;
    std::map<std::string, std::shared_ptr<ScriptedAgentClient>> agents;
};

TEST_F(DiscussionRouterTest, ARoundStreamsTheFilteredRepliesThenGivesEachMemberTheOtherAnswers)
{
    meeting_of(3);
    agents["m1"]->script(text_reply({"answer ", "one"}));
    agents["m2"]->script(text_reply({"TL_SILENT_ACK\n", "answer two"}));
    agents["m3"]->script(text_reply({"answer three"}));
    auto round = collect(router->message_to_all("meeting-1", "hello all"));

    EXPECT_TRUE(round.errors.empty());
    EXPECT_EQ(round.text,
              (std::map<std::string, std::string>{{"m1", "answer one"}, {"m2", "answer two"}, {"m3", "answer three"}}));
    const std::map<std::string, std::vector<std::string>> heard = {
        {"m1", {"answer two", "answer three"}},
        {"m2", {"answer one", "answer three"}},
        {"m3", {"answer one", "answer two"}},
    };
    for (const auto& [id, answers] : heard) {
        SCOPED_TRACE(id);
        const auto prompts = prompts_of(id);
        ASSERT_EQ(prompts.size(), 3u);
        EXPECT_TRUE(contains(prompts[0], "PROMPT_TYPE: HOST_MESSAGE"));
        EXPECT_TRUE(contains(prompts[0], "hello all"));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_TRUE(contains(prompts[i + 1], "PROMPT_TYPE: ROUTER_BROADCAST"));
            EXPECT_TRUE(contains(prompts[i + 1], answers[i]));
        }
    }
    const auto start = log->find("discussion:round:start");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->meta["memberIds"], nlohmann::json::array({"m1", "m2", "m3"}));
    EXPECT_EQ(log->count("discussion:broadcast:start"), 6u);
    EXPECT_EQ(log->count("discussion:broadcast:end"), 6u);
    for (const auto& end : log->entries_with_message("discussion:broadcast:end"))
        EXPECT_TRUE(end.meta["errorCode"].is_null());
    ASSERT_TRUE(log->contains("discussion:round:complete"));
    EXPECT_EQ(log->find("discussion:round:complete")->meta,
              (nlohmann::json{{"meetingId", "meeting-1"}, {"subsystem", "discussion"}}));
}

TEST_F(DiscussionRouterTest, AFailedMemberGetsItsErrorWithItsIdWhileTheOthersFinish)
{
    struct Case {
        const char* name;
        bool without_session;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"no live session", true, "stream-failure", "Member m2 has no active session"},
        {"reply fails", false, "stream-failure", "agent broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        meeting_of(3);
        if (c.without_session) {
            meeting.members[1].agent_session_id.reset();
            store();
        } else {
            ScriptedReply failing;
            failing.steps.push_back(
                testing::error_step(AgentClientError(AgentClientErrorCode::StreamFailure, "agent broke")));
            agents["m2"]->script(failing);
        }
        agents["m1"]->script(text_reply({"one"}));
        agents["m3"]->script(text_reply({"three"}));
        auto round = collect(router->message_to_all("meeting-1", "hi"));

        ASSERT_EQ(round.errors.size(), 1u);
        EXPECT_EQ(round.errors[0].code(), c.code);
        EXPECT_EQ(round.errors[0].message(), c.message);
        EXPECT_EQ(round.errors[0].member_id(), std::optional<std::string>("m2"));
        EXPECT_EQ(round.text["m1"], "one");
        EXPECT_EQ(round.text["m3"], "three");
        // The failed member hears nothing further in this round.
        EXPECT_LE(prompts_of("m2").size(), 1u);
        ASSERT_EQ(prompts_of("m1").size(), 2u);
        EXPECT_TRUE(contains(prompts_of("m1")[1], "three"));
        ASSERT_EQ(prompts_of("m3").size(), 2u);
        EXPECT_TRUE(contains(prompts_of("m3")[1], "one"));
        EXPECT_EQ(log->count("discussion:broadcast:start"), 2u);
        EXPECT_TRUE(log->contains("discussion:round:complete"));
    }
}

TEST_F(DiscussionRouterTest, ARoundForAMeetingThatIsNotActiveYieldsOneErrorAndLogsNothing)
{
    struct Case {
        const char* name;
        std::string meeting_id;
        domain::MeetingStatus status;
    };
    const Case cases[] = {
        {"unknown meeting", "nowhere", domain::MeetingStatus::Active},
        {"forming", "meeting-1", domain::MeetingStatus::Forming},
        {"closed", "meeting-1", domain::MeetingStatus::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        meeting_of(2, c.status);
        std::vector<RouterReplyStream> streams;
        streams.push_back(router->message_to_all(c.meeting_id, "hi"));
        streams.push_back(router->floor_assignment(c.meeting_id, member_of("m1")));
        for (auto& stream : streams) {
            auto result = collect(std::move(stream));
            EXPECT_EQ(result.items, 1u);
            ASSERT_EQ(result.errors.size(), 1u);
            EXPECT_EQ(result.errors[0], DiscussionError("stream-failure", "meeting-not-ready"));
        }
        EXPECT_FALSE(log->contains("discussion:round:start"));
        EXPECT_TRUE(prompts_of("m1").empty());
    }
}

TEST_F(DiscussionRouterTest, ARoundOfSilentAnswersMakesNoBroadcast)
{
    meeting_of(2);
    agents["m1"]->script(text_reply({"TL_SILENT_ACK"}));
    agents["m2"]->script(text_reply({"  \n"}));
    auto round = collect(router->message_to_all("meeting-1", "hi"));
    EXPECT_EQ(round.items, 0u);
    EXPECT_EQ(prompts_of("m1").size(), 1u);
    EXPECT_EQ(prompts_of("m2").size(), 1u);
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
    EXPECT_TRUE(log->contains("discussion:round:complete"));
}

TEST_F(DiscussionRouterTest, AnInterruptDuringTheHostRepliesCancelsTheRoundWithoutBroadcast)
{
    meeting_of(3);
    ScriptedReply ahead;
    ahead.steps.push_back({0ms, std::string("busy")});
    ahead.hold_until_interrupt = true;
    agents["m2"]->script(ahead);
    agents["m1"]->script(gated_reply("one"));
    agents["m3"]->script(gated_reply("three"));
    auto busy = service->send_message_operation(member_of("m2"), "ahead");
    ASSERT_TRUE(busy.has_value());

    auto round = std::async(std::launch::async, [this] { return collect(router->message_to_all("meeting-1", "hi")); });
    ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
    ASSERT_TRUE(agents["m3"]->wait_for_prompts(1, kMustHappen));
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s2") == 2; }));
    ASSERT_TRUE(router->interrupt(member_of("m2")).has_value());
    agents["m1"]->open_gate();
    agents["m3"]->open_gate();
    auto result = round.get();

    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].code(), "cancelled");
    EXPECT_EQ(result.errors[0].message(), "Message interrupted");
    EXPECT_EQ(result.errors[0].member_id(), std::optional<std::string>("m2"));
    EXPECT_EQ(result.states["m2"], (std::vector<std::string>{"queued"}));
    EXPECT_EQ(result.text["m1"], "one");
    EXPECT_EQ(result.text["m3"], "three");
    const auto cancelled = log->find("discussion:round:cancelled");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->meta["phase"], "host-replies");
    EXPECT_EQ(cancelled->meta["meetingId"], "meeting-1");
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
    EXPECT_FALSE(log->contains("discussion:round:complete"));
    EXPECT_EQ(prompts_of("m1").size(), 1u);
    EXPECT_EQ(prompts_of("m3").size(), 1u);
}

TEST_F(DiscussionRouterTest, TheFloorHolderSpeaksTheOthersAreToldAndHearItsAnswer)
{
    struct Case {
        const char* name;
        std::vector<std::string> holder_reply;
        std::string shown;
        bool broadcast;
    };
    const Case cases[] = {
        {"an answer", {"my ", "turn"}, "my turn", true},
        {"a silent acknowledgement", {"TL_SILENT_ACK"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        meeting_of(3);
        agents["m2"]->script(text_reply(c.holder_reply));
        auto floor = collect(router->floor_assignment("meeting-1", member_of("m2")));

        EXPECT_TRUE(floor.errors.empty());
        EXPECT_EQ(floor.text["m2"], c.shown);
        EXPECT_EQ(floor.text.count("m1") + floor.text.count("m3"), 0u);
        const auto holder = prompts_of("m2");
        ASSERT_EQ(holder.size(), 1u);
        EXPECT_TRUE(contains(holder[0], "PROMPT_TYPE: FLOOR_ASSIGNMENT"));
        EXPECT_TRUE(contains(holder[0], "FLOOR_ASSIGNMENT: You\n"));
        for (const char* other : {"m1", "m3"}) {
            SCOPED_TRACE(other);
            const auto prompts = prompts_of(other);
            ASSERT_EQ(prompts.size(), c.broadcast ? 2u : 1u);
            EXPECT_TRUE(contains(prompts[0], "PROMPT_TYPE: FLOOR_ASSIGNMENT"));
            EXPECT_TRUE(contains(prompts[0], "FLOOR_ASSIGNMENT: Member m2\n"));
            if (c.broadcast) {
                EXPECT_TRUE(contains(prompts[1], "PROMPT_TYPE: ROUTER_BROADCAST"));
                EXPECT_TRUE(contains(prompts[1], "FROM: Member m2\n"));
                EXPECT_TRUE(contains(prompts[1], "my turn"));
            }
        }
        EXPECT_EQ(log->count("discussion:broadcast:start"), c.broadcast ? 2u : 0u);
        EXPECT_FALSE(log->contains("discussion:round:start"));
    }
}

TEST_F(DiscussionRouterTest, AFloorHolderThatIsNotInTheMeetingIsUnavailable)
{
    meeting_of(2);
    auto floor = collect(router->floor_assignment("meeting-1", member("m9", "s9")));
    ASSERT_EQ(floor.errors.size(), 1u);
    EXPECT_EQ(floor.errors[0], DiscussionError("stream-failure", "Member is unavailable"));
    EXPECT_TRUE(prompts_of("m1").empty());
}

TEST_F(DiscussionRouterTest, AHolderErrorEndsTheFloorAtOnceWhileNoticesStillWait)
{
    meeting_of(3);
    ScriptedReply failing;
    failing.steps.push_back(testing::error_step(AgentClientError(AgentClientErrorCode::StreamFailure, "agent broke")));
    agents["m2"]->script(failing);
    agents["m1"]->script(gated_reply("noted"));
    agents["m3"]->script(gated_reply("noted"));
    auto floor = collect(router->floor_assignment("meeting-1", member_of("m2")));
    ASSERT_EQ(floor.errors.size(), 1u);
    EXPECT_EQ(floor.errors[0], DiscussionError("stream-failure", "agent broke"));
    EXPECT_FALSE(floor.errors[0].member_id().has_value());
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
}

TEST_F(DiscussionRouterTest, DroppingAFloorAbandonsTheHolderAndTheNoticesStillRunning)
{
    meeting_of(3);
    agents["m2"]->script(gated_reply("first"));
    agents["m1"]->script(gated_reply("noted"));
    agents["m3"]->script(gated_reply("noted"));
    {
        auto floor = router->floor_assignment("meeting-1", member_of("m2"));
        auto first = floor.next();
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(first->has_value());
        EXPECT_EQ((*first)->delta, "first");
        ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
        ASSERT_TRUE(agents["m3"]->wait_for_prompts(1, kMustHappen));
    }
    // Every response is dropped, so the agents are interrupted without any gate opening.
    EXPECT_TRUE(agents["m1"]->wait_for_interrupts(1, kMustHappen));
    EXPECT_TRUE(agents["m3"]->wait_for_interrupts(1, kMustHappen));
    EXPECT_TRUE(agents["m2"]->wait_for_interrupts(1, kMustHappen));
}

TEST_F(DiscussionRouterTest, DroppingARoundAbandonsTheRepliesStillRunning)
{
    meeting_of(2);
    agents["m1"]->script(gated_reply("first"));
    agents["m2"]->script(gated_reply("second"));
    {
        auto round = router->message_to_all("meeting-1", "hi");
        auto first = round.next();
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(first->has_value());
        ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
        ASSERT_TRUE(agents["m2"]->wait_for_prompts(1, kMustHappen));
    }
    EXPECT_TRUE(agents["m1"]->wait_for_interrupts(1, kMustHappen));
    EXPECT_TRUE(agents["m2"]->wait_for_interrupts(1, kMustHappen));
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
}

TEST_F(DiscussionRouterTest, SendMessageReachesOnlyTheMemberGiven)
{
    meeting_of(3);
    agents["m2"]->script(text_reply({"TL_SILENT_ACK\n", "just me"}));
    auto reply = collect(router->send_message(member_of("m2"), "a prompt"));
    EXPECT_EQ(reply.text, (std::map<std::string, std::string>{{"m2", "just me"}}));
    EXPECT_EQ(prompts_of("m2"), (std::vector<std::string>{"a prompt"}));
    EXPECT_TRUE(prompts_of("m1").empty());
    EXPECT_TRUE(prompts_of("m3").empty());
}

TEST_F(DiscussionRouterTest, NothingIsSentBeforeTheFirstRead)
{
    meeting_of(2);
    {
        auto round = router->message_to_all("meeting-1", "hi");
        auto floor = router->floor_assignment("meeting-1", member_of("m1"));
        auto single = router->send_message(member_of("m1"), "hi");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(prompts_of("m1").empty());
    EXPECT_TRUE(prompts_of("m2").empty());
    EXPECT_FALSE(log->contains("discussion:round:start"));
}

TEST_F(DiscussionRouterTest, InterruptPassesTheServiceErrorOn)
{
    meeting_of(1);
    ASSERT_TRUE(router->interrupt(member_of("m1")).has_value());
    EXPECT_EQ(agents["m1"]->interrupts(), 1u);
    auto failed = router->interrupt(member("m5", std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), DiscussionError("stream-failure", "Member m5 has no active session"));
}

}  // namespace
}  // namespace talvaro::discussion::router_tests
