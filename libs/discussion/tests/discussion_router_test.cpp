/*
 * Runs the discussion router against a real service whose agents are scripted, and checks rounds,
 * floor assignments, single messages and interrupts. A test first calls meeting_of(), which puts a
 * meeting in the cache and creates one agent per member, then scripts the agents and reads the
 * router's stream. Afterwards it compares what the reader saw with the prompts each agent received
 * and with the log. Gates and held replies keep an agent in the middle of its turn, so that
 * interrupts, full queues and dropped streams meet the router in a known phase.
 */
#include "discussion/default_discussion_router.hpp"
#include "discussion/tests/delivery_fixture.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::discussion::router_tests {
namespace {

using namespace test_fixture;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using testing::ScriptedAgentClient;
using testing::ScriptedReply;

// One step per chunk, without delay. Scripts are used up one per prompt in the order they were
// added, so a second script answers the member's second prompt, often a broadcast. An agent with
// no script left gives a default reply, seen below as "reply to next" for the prompt "next".
ScriptedReply text_reply(std::vector<std::string> chunks)
{
    ScriptedReply reply;
    for (auto& chunk : chunks)
        reply.steps.push_back({0ms, std::move(chunk)});
    return reply;
}

// The text arrives while the gate is closed and only the end of the reply waits for open_gate().
// The dropping tests depend on this: they read "first" although no gate ever opens.
ScriptedReply gated_reply(std::string text)
{
    auto reply = text_reply({std::move(text)});
    reply.wait_for_gate = true;
    return reply;
}

// What a reader saw, split by member because the replies of a round may interleave. Order is kept
// within a member but not between members.
struct Collected {
    std::map<std::string, std::string> text;  // member id → deltas joined
    std::map<std::string, std::vector<std::string>> states;  // member id → delivery states
    std::vector<DiscussionError> errors;
    std::size_t items = 0;
};

// Reads until the stream ends, so it blocks as long as any awaited agent is held; tests that must
// act in the meantime run it with std::async. It owns the stream, which is gone when it returns.
Collected collect(RouterReplyStream stream)
{
    Collected out;
    while (auto item = stream.next()) {
        ++out.items;
        // An error is an item and not the end of the stream, so reading goes on: in a round the
        // other members may still deliver.
        if (!*item) {
            out.errors.push_back(item->error());
            continue;
        }
        if ((*item)->delivery)
            out.states[(*item)->member_id].push_back(std::string(to_wire(*(*item)->delivery)));
        // A chunk with an empty delta, such as a done chunk, still creates the member's entry. A
        // missing entry therefore means that no chunk of that member arrived at all.
        out.text[(*item)->member_id] += (*item)->delta;
    }
    return out;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// Adds a meeting cache and a router to the service, log and task runner of the base fixture. The
// member `meeting` is the test's own copy; the router works from the cache, which changes only
// through store().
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
            // Member "m2" gets session "s2", and its agent is registered for that session but kept
            // here under the member id. A later call replaces the entries, so prompt and interrupt
            // counts start afresh in each row of a table test.
            meeting.members.push_back(member("m" + id, "s" + id));
            agents["m" + id] = add_agent("s" + id);
        }
        store();
        return meeting;
    }
    void store()
    {
        // Stores a copy. Editing `meeting` afterwards has no effect on the router until store() is
        // called again.
        meetings->with_meetings([this](auto& map) { map[meeting.id] = meeting; });
    }
    const domain::MeetingMember& member_of(std::string_view id) const
    {
        // The reference points into meeting.members, so it must not be kept across a call to
        // meeting_of(), which clears them. An unknown id throws and ends the test.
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
    // The acknowledgement line is stripped and the rest is kept: the reader gets "answer two", and
    // so do the other members in their broadcasts.
    agents["m2"]->script(text_reply({"TL_SILENT_ACK\n", "answer two"}));
    agents["m3"]->script(text_reply({"answer three"}));
    auto round = collect(router->message_to_all("meeting-1", "hello all"));

    EXPECT_TRUE(round.errors.empty());
    // The whole map is compared, so the default replies that the agents give to the broadcasts
    // must not reach the reader.
    EXPECT_EQ(round.text,
              (std::map<std::string, std::string>{{"m1", "answer one"}, {"m2", "answer two"}, {"m3", "answer three"}}));
    // Broadcasts go out source by source in member order, which fixes the order of the prompts: m1
    // hears m2 and then m3, m2 hears m1 and then m3.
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
    // Three sources with two recipients each: 3 * 2 = 6.
    EXPECT_EQ(log->count("discussion:broadcast:start"), 6u);
    EXPECT_EQ(log->count("discussion:broadcast:end"), 6u);
    for (const auto& end : log->entries_with_message("discussion:broadcast:end"))
        EXPECT_TRUE(end.meta["errorCode"].is_null());
    ASSERT_TRUE(log->contains("discussion:round:complete"));
    // Compared as a whole, so an extra or missing field in the log line fails the test.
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
        // The rows share one log, and the counts below are per row.
        log->clear();
        meeting_of(3);
        if (c.without_session) {
            // members[1] is m2. The change is made in the test's copy, so it has to be stored for
            // the router to see it.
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

        // One failing member costs the round one error, which carries its id so that a reader can
        // tell whose reply is missing. The replies of m1 and m3 are unaffected.
        ASSERT_EQ(round.errors.size(), 1u);
        EXPECT_EQ(to_string(round.errors[0].code()), c.code);
        EXPECT_EQ(round.errors[0].message(), c.message);
        EXPECT_EQ(round.errors[0].member_id(), std::optional<std::string>("m2"));
        EXPECT_EQ(round.text["m1"], "one");
        EXPECT_EQ(round.text["m3"], "three");
        // The failed member hears nothing further in this round.
        EXPECT_LE(prompts_of("m2").size(), 1u);
        // The host message and one broadcast, as m2 has no answer to pass on.
        ASSERT_EQ(prompts_of("m1").size(), 2u);
        EXPECT_TRUE(contains(prompts_of("m1")[1], "three"));
        ASSERT_EQ(prompts_of("m3").size(), 2u);
        EXPECT_TRUE(contains(prompts_of("m3")[1], "one"));
        // Only m1 to m3 and m3 to m1 remain. A member's failure, unlike an interrupt, still lets
        // the round complete.
        EXPECT_EQ(log->count("discussion:broadcast:start"), 2u);
        EXPECT_TRUE(log->contains("discussion:round:complete"));
    }
}

// The first row stores an Active meeting but asks for another id, so the lookup itself fails; the
// other two find the meeting in a status that does not allow a round. All must look the same to
// the caller.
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
        // The floor assignment goes through the same check, so both streams have to yield exactly
        // one item, the error, and then end.
        streams.push_back(router->floor_assignment(c.meeting_id, member_of("m1")));
        for (auto& stream : streams) {
            auto result = collect(std::move(stream));
            EXPECT_EQ(result.items, 1u);
            ASSERT_EQ(result.errors.size(), 1u);
            EXPECT_EQ(result.errors[0], DiscussionError(DiscussionErrorCode::StreamFailure, "meeting-not-ready"));
        }
        EXPECT_FALSE(log->contains("discussion:round:start"));
        EXPECT_TRUE(prompts_of("m1").empty());
    }
}

TEST_F(DiscussionRouterTest, ARoundOfSilentAnswersMakesNoBroadcast)
{
    meeting_of(2);
    agents["m1"]->script(text_reply({"TL_SILENT_ACK"}));
    // A reply of nothing but whitespace counts as silent, just like the acknowledgement.
    agents["m2"]->script(text_reply({"  \n"}));
    auto round = collect(router->message_to_all("meeting-1", "hi"));
    // A silent member yields nothing, not even a done chunk.
    EXPECT_EQ(round.items, 0u);
    EXPECT_EQ(prompts_of("m1").size(), 1u);
    EXPECT_EQ(prompts_of("m2").size(), 1u);
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
    // With no answer to pass on, the round goes straight from the host replies to its normal end.
    EXPECT_TRUE(log->contains("discussion:round:complete"));
}

// The interrupt hits a message that is still waiting in line, not one the agent is working on. m2
// is kept busy with an earlier message, so the round's message queues behind it, while the gates
// of m1 and m3 hold the round in its first phase.
TEST_F(DiscussionRouterTest, AnInterruptDuringTheHostRepliesCancelsTheRoundWithoutBroadcast)
{
    meeting_of(3);
    ScriptedReply ahead;
    ahead.steps.push_back({0ms, std::string("busy")});
    ahead.hold_until_interrupt = true;
    agents["m2"]->script(ahead);
    agents["m1"]->script(gated_reply("one"));
    agents["m3"]->script(gated_reply("three"));
    // `busy` is held to the end of the test: dropping a delivery gives up its turn, and then the
    // round's message would no longer have to wait.
    auto busy = service->send_message_operation(member_of("m2"), "ahead");
    ASSERT_TRUE(busy.has_value());

    auto round = std::async(std::launch::async, [this] { return collect(router->message_to_all("meeting-1", "hi")); });
    ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
    ASSERT_TRUE(agents["m3"]->wait_for_prompts(1, kMustHappen));
    // Two places in the line of s2: the message being served and the round's message behind it.
    // Only now is it certain that the interrupt will find the second one waiting.
    ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s2") == 2; }));
    ASSERT_TRUE(router->interrupt(member_of("m2")).has_value());
    // Opened after the interrupt, so m1 and m3 finish with the cancellation already made. Their
    // full answers are still shown, but are not broadcast.
    agents["m1"]->open_gate();
    agents["m3"]->open_gate();
    auto result = round.get();

    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(to_string(result.errors[0].code()), "cancelled");
    // The text for a message cancelled while it waited. One cancelled while the agent was replying
    // reads "Prompt interrupted", as a later test shows.
    EXPECT_EQ(result.errors[0].message(), "Message interrupted");
    EXPECT_EQ(result.errors[0].member_id(), std::optional<std::string>("m2"));
    // It never reaches "delivering", since its turn did not come.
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

// A floor assignment prompts the holder with "You" and tells the others the holder's name; only
// the holder's answer is streamed. A non-silent answer then goes to the others as a broadcast,
// giving them two prompts, while a silent one leaves them with the notice alone.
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
        // operator[] yields "" for a member with no entry, so the silent row passes without any
        // chunk from m2.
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
            // The newline in the searched text ties the match to the end of the line, so a longer
            // name that merely starts with "Member m2" would not pass.
            EXPECT_TRUE(contains(prompts[0], "FLOOR_ASSIGNMENT: Member m2\n"));
            if (c.broadcast) {
                EXPECT_TRUE(contains(prompts[1], "PROMPT_TYPE: ROUTER_BROADCAST"));
                EXPECT_TRUE(contains(prompts[1], "FROM: Member m2\n"));
                EXPECT_TRUE(contains(prompts[1], "my turn"));
            }
        }
        EXPECT_EQ(log->count("discussion:broadcast:start"), c.broadcast ? 2u : 0u);
        // A floor assignment is not a round and must not log one.
        EXPECT_FALSE(log->contains("discussion:round:start"));
    }
}

// Notices do not depend on the holder's turn. m2 serves an earlier message behind a gate; the
// others must be told in that time, and the holder's answer follows once the gate opens.
TEST_F(DiscussionRouterTest, AFloorHolderBusyWithAnotherMessageSpeaksOnceItsTurnComes)
{
    meeting_of(3);
    agents["m2"]->script(gated_reply("ahead"));
    // The second script answers the floor prompt, as the first is used up by the message ahead.
    agents["m2"]->script(text_reply({"my ", "turn"}));
    auto ahead = service->send_message_operation(member_of("m2"), "ahead");
    ASSERT_TRUE(ahead.has_value());
    ASSERT_TRUE(agents["m2"]->wait_for_prompts(1, kMustHappen));
    auto floor = std::async(std::launch::async,
                            [this] { return collect(router->floor_assignment("meeting-1", member_of("m2"))); });
    // The others are told while the holder still waits for its turn.
    ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
    ASSERT_TRUE(agents["m3"]->wait_for_prompts(1, kMustHappen));
    // The single prompt is the message ahead; the assignment has not reached the agent yet.
    EXPECT_EQ(agents["m2"]->prompts().size(), 1u);
    agents["m2"]->open_gate();
    // Reads the earlier reply to its end before the floor is collected, and shows that the floor
    // assignment waiting behind it did not cut it short.
    while (auto item = ahead->reply.recv())
        ASSERT_TRUE(item->has_value());
    const auto seen = floor.get();
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(seen.text.at("m2"), "my turn");
    // The message ahead and the assignment. The holder gets no broadcast of its own answer.
    EXPECT_EQ(prompts_of("m2").size(), 2u);
    for (const char* other : {"m1", "m3"}) {
        SCOPED_TRACE(other);
        const auto prompts = prompts_of(other);
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_TRUE(contains(prompts[1], "my turn"));
    }
}

TEST_F(DiscussionRouterTest, AFloorHolderThatIsNotInTheMeetingIsUnavailable)
{
    meeting_of(2);
    // m9 has a session id but is not among the meeting's members. The check comes before any
    // prompt, so not even the notices go out.
    auto floor = collect(router->floor_assignment("meeting-1", member("m9", "s9")));
    ASSERT_EQ(floor.errors.size(), 1u);
    EXPECT_EQ(floor.errors[0], DiscussionError(DiscussionErrorCode::StreamFailure, "Member is unavailable"));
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
    // The gates of m1 and m3 never open, so this call can return only if a failed holder ends the
    // stream without waiting for the notices.
    auto floor = collect(router->floor_assignment("meeting-1", member_of("m2")));
    ASSERT_EQ(floor.errors.size(), 1u);
    EXPECT_EQ(floor.errors[0], DiscussionError(DiscussionErrorCode::StreamFailure, "agent broke"));
    // A floor has a single speaker, and its error comes without a member id, unlike the errors of
    // a round.
    EXPECT_FALSE(floor.errors[0].member_id().has_value());
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
}

// Dropping the stream must stop all the work behind it, including the notices, whose replies the
// reader would never have seen. The waits inside the block make sure that each agent is working
// when the stream goes, so that there is something to interrupt.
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
        // Either member may come first, so only the arrival of a chunk is checked.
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

// Sends no text and keeps its turn until it is interrupted. This differs from an acknowledgement,
// which is silent for the reader but ends by itself.
ScriptedReply silent_reply()
{
    ScriptedReply reply;
    reply.hold_until_interrupt = true;
    return reply;
}

// Each member's activity records of a router call as "<sequence>:<type>", read to the end.
std::map<std::string, std::vector<std::string>> read_activity(ObservedStream<DiscussionActivity>& activity)
{
    std::map<std::string, std::vector<std::string>> records;
    while (auto record = activity.next()) {
        records[record->member_id].push_back(std::to_string(record->sequence) + ":" +
                                             std::string(type_of(record->update)));
    }
    return records;
}

// A delivery with activity has two ends, and its work is abandoned only when both are gone. The
// first three rows drop both at different moments and expect one interrupt for each agent still at
// work, and a free turn afterwards. The last row drops only the reply and expects the work to run
// to its end.
TEST_F(DiscussionRouterTest, DroppingBothStreamsOfADeliveryWithActivityAbandonsItsWorkAtOnce)
{
    enum class Kind { RoundWhileSilent, RoundInItsBroadcasts, OneMember, OnlyTheReplyDropped };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> silent;  // the agents that must be interrupted once
    };
    const Case cases[] = {
        {"a round whose members are silent", Kind::RoundWhileSilent, {"m1", "m2", "m3"}},
        {"a round in its broadcast phase", Kind::RoundInItsBroadcasts, {"m2", "m3"}},
        {"one member's message", Kind::OneMember, {"m1"}},
        {"only the reply dropped, the activity held", Kind::OnlyTheReplyDropped, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse the session ids, and a delivery dropped in the row before may still hold
        // a place in these lines for a moment.
        for (const char* session : {"s1", "s2", "s3"})
            ASSERT_TRUE(test_support::eventually([&] { return !service->queue().has_line(session); }));
        log->clear();
        meeting_of(3);
        std::optional<RouterActivityDelivery> delivery;
        switch (c.kind) {
        case Kind::RoundWhileSilent:
            for (const auto& id : c.silent)
                agents[id]->script(silent_reply());
            // Nothing is read here, yet the prompts arrive: with activity the work starts by
            // itself, whereas a plain stream waits for its first read.
            delivery.emplace(router->message_to_all_with_activity("meeting-1", "hi", "response-1"));
            for (const auto& id : c.silent)
                ASSERT_TRUE(agents[id]->wait_for_prompts(1, kMustHappen));
            break;
        // m2 and m3 each get two scripts: an answer for the host message and silence for the
        // broadcast of m1's answer. This stops the round inside the first source's broadcasts.
        case Kind::RoundInItsBroadcasts: {
            agents["m1"]->script(text_reply({"one"}));
            for (const auto& id : c.silent) {
                agents[id]->script(text_reply({"answer of " + id}));
                agents[id]->script(silent_reply());
            }
            delivery.emplace(router->message_to_all_with_activity("meeting-1", "hi", "response-1"));
            // Each answer and its done chunk; then m1's answer goes to the others, who stay silent.
            for (int i = 0; i < 6; ++i)
                ASSERT_TRUE(delivery->reply.recv().has_value());
            for (const auto& id : c.silent)
                ASSERT_TRUE(agents[id]->wait_for_prompts(2, kMustHappen));
            break;
        }
        // A single message follows the same rule as a round; m2 and m3 take no part in this row.
        case Kind::OneMember:
            agents["m1"]->script(silent_reply());
            delivery.emplace(router->send_message_with_activity(member_of("m1"), "hi", "response-1"));
            ASSERT_TRUE(agents["m1"]->wait_for_prompts(1, kMustHappen));
            break;
        case Kind::OnlyTheReplyDropped:
            for (const char* id : {"m1", "m2", "m3"})
                agents[id]->script(gated_reply("kept"));
            delivery.emplace(router->message_to_all_with_activity("meeting-1", "hi", "response-1"));
            for (const char* id : {"m1", "m2", "m3"})
                ASSERT_TRUE(agents[id]->wait_for_prompts(1, kMustHappen));
            break;
        }

        if (c.kind == Kind::OnlyTheReplyDropped) {
            {
                // Moved into a local that dies at the end of the block, so the reply is destroyed
                // while `delivery` still holds the activity.
                auto dropped = std::move(delivery->reply);
            }
            // Gives a wrongly sent interrupt time to arrive before the counts are checked.
            std::this_thread::sleep_for(100ms);
            for (const char* id : {"m1", "m2", "m3"})
                EXPECT_EQ(agents[id]->interrupts(), 0u) << id;
            for (const char* id : {"m1", "m2", "m3"})
                agents[id]->open_gate();
            // The work goes on: every member completes, and the round reaches its end unseen.
            const auto records = read_activity(delivery->activity);
            // The completion is the last record of each member, so the broadcasts that follow the
            // host replies add no activity records.
            for (const char* id : {"m1", "m2", "m3"}) {
                ASSERT_TRUE(records.contains(id)) << id;
                EXPECT_EQ(records.at(id).back(), "2:completed") << id;
            }
            EXPECT_TRUE(log->wait_for("discussion:round:complete", kMustHappen));
            for (const char* id : {"m1", "m2", "m3"})
                EXPECT_EQ(agents[id]->interrupts(), 0u) << id;
            // The work is over, so there is nothing to abandon, and the checks after the switch
            // for interrupted agents do not apply to this row.
            delivery.reset();
            continue;
        }

        // Destroys the reply and the activity together, in the middle of the work.
        delivery.reset();
        for (const auto& id : c.silent)
            EXPECT_TRUE(agents[id]->wait_for_interrupts(1, kMustHappen)) << id;
        for (const auto& id : c.silent) {
            SCOPED_TRACE(id);
            // The turn has passed on: a next message is answered.
            std::stop_source stop;
            // Sending can block if the old delivery still holds the turn, so it runs on its own
            // thread with a way to stop it. `stop` is declared first because the thread uses it.
            auto next = std::async(std::launch::async, [&] {
                return service->send_message_operation(member_of(id), "next", stop.get_token());
            });
            const bool answered = next.wait_for(kMustHappen) == std::future_status::ready;
            // Must come before the assertion: a failed assertion leaves the function, and the
            // destructor of a std::async future waits for its thread, which would then never
            // finish.
            if (!answered)
                stop.request_stop();
            ASSERT_TRUE(answered);
            auto operation = next.get();
            ASSERT_TRUE(operation.has_value());
            // The scripts are used up, so this is the default reply followed by the empty done
            // chunk. The interrupt count stays at 1, so the interrupt did not carry over to this
            // message.
            EXPECT_EQ(read_all(operation->reply), (std::vector<std::string>{"reply to next", ""}));
            EXPECT_EQ(agents[id]->interrupts(), 1u);
        }
        if (c.kind == Kind::RoundInItsBroadcasts) {
            // m1's answer was being served; no later source was broadcast.
            EXPECT_EQ(prompts_of("m1").size(), 1u);
            // m1 had finished its reply and was waiting for nothing, so there was nothing of its
            // own to interrupt. The two broadcasts counted below are those of m1's answer to m2
            // and m3.
            EXPECT_EQ(agents["m1"]->interrupts(), 0u);
            EXPECT_EQ(log->count("discussion:broadcast:start"), 2u);
        }
        EXPECT_FALSE(log->contains("discussion:round:complete"));
    }
}

// Here the interrupt meets a reply that is already streaming. Text the agent still sends after the
// interrupt is passed on, then the error ends the member's part. The stream is read by hand, not
// with collect(), because the interrupt has to come right after "half an".
TEST_F(DiscussionRouterTest, AMemberInterruptedWhileItsReplyStreamsEndsTheRoundCancelledWithoutBroadcast)
{
    meeting_of(3);
    ScriptedReply streaming;
    streaming.steps.push_back(testing::chunk_step("half an"));
    streaming.hold_until_interrupt = true;
    streaming.after_interrupt = {" answer"};
    agents["m2"]->script(streaming);
    agents["m1"]->script(text_reply({"one"}));
    agents["m3"]->script(text_reply({"three"}));

    auto round = router->message_to_all("meeting-1", "hi");
    Collected seen;
    std::vector<std::string> m2_items;
    bool interrupted = false;
    while (auto item = round.next()) {
        if (!*item) {
            seen.errors.push_back(item->error());
            if (item->error().member_id() == std::optional<std::string>("m2"))
                m2_items.push_back("error:" + std::string(to_string(item->error().code())));
            continue;
        }
        if ((*item)->member_id == "m2")
            m2_items.push_back((*item)->delta);
        // The flag keeps the interrupt to a single one.
        if (!interrupted && (*item)->member_id == "m2" && (*item)->delta == "half an") {
            ASSERT_TRUE(router->interrupt(member_of("m2")).has_value());
            interrupted = true;
        }
    }
    ASSERT_TRUE(interrupted);
    // The error takes the place of a done chunk, which would otherwise show here as an empty
    // string.
    EXPECT_EQ(m2_items, (std::vector<std::string>{"half an", " answer", "error:cancelled"}));
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(seen.errors[0].message(), "Prompt interrupted");
    const auto cancelled = log->find("discussion:round:cancelled");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->meta["phase"], "host-replies");
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
    EXPECT_FALSE(log->contains("discussion:round:complete"));
    // The host message only: m1 and m3 answered in full, but a cancelled round shares no answers.
    for (const char* id : {"m1", "m2", "m3"})
        EXPECT_EQ(prompts_of(id).size(), 1u) << id;
}

// Each row disturbs m2 in its own way while m1 and m3 answer normally, and the prompt counts show
// which broadcasts went out. An undisturbed member gets 3: the host message and two broadcasts. If
// m2 is cancelled in m1's broadcast, later sources are not sent, so m1 stays at 1 and m3 at 2. If
// m2 only fails there, it is skipped for m3's answer, but its own answer "two" still goes out. In
// the queued row m2 has 4, as the earlier message counts too.
TEST_F(DiscussionRouterTest, TheBroadcastPhaseFollowsItsRulesForCancelledFailedBusyAndPartialMembers)
{
    enum class Kind { RecipientCancelled, RecipientFails, QueueFullInTheRound, QueueFullInABroadcast, Queued, Partial };
    struct Expected {
        std::string code;
        std::string message;
    };
    struct Case {
        const char* name;
        Kind kind;
        std::optional<Expected> m2_error;  // the one error, always of m2
        std::optional<std::string> cancelled_phase;
        std::map<std::string, std::size_t> prompts;
        std::vector<std::string> m2_states;
        // The log names the error differently from the stream: a full queue reads "Busy" here and
        // "session-busy" in the reader's error. Empty where no broadcast to m2 failed.
        std::optional<std::string> m2_broadcast_error_code;  // the end line of the broadcast to m2
    };
    const std::string full(kQueueFullMessage);
    const Case cases[] = {
        {"a recipient cancelled during the broadcasts",
         Kind::RecipientCancelled,
         Expected{"cancelled", "Prompt interrupted"},
         "broadcasts",
         {{"m1", 1}, {"m2", 2}, {"m3", 2}},
         {},
         "Cancelled"},
        {"a recipient that fails is skipped for later sources",
         Kind::RecipientFails,
         Expected{"stream-failure", "agent broke"},
         std::nullopt,
         {{"m1", 3}, {"m2", 2}, {"m3", 3}},
         {},
         "StreamFailure"},
        {"a full queue in the host replies",
         Kind::QueueFullInTheRound,
         Expected{"session-busy", full},
         std::nullopt,
         {{"m1", 2}, {"m2", 0}, {"m3", 2}},
         {},
         std::nullopt},
        {"a full queue in a broadcast",
         Kind::QueueFullInABroadcast,
         Expected{"session-busy", full},
         std::nullopt,
         {{"m1", 3}, {"m2", 1}, {"m3", 3}},
         {},
         "Busy"},
        {"a message that waited",
         Kind::Queued,
         std::nullopt,
         std::nullopt,
         {{"m1", 3}, {"m2", 4}, {"m3", 3}},
         {"queued", "delivering"},
         std::nullopt},
        {"a member failing after a partial reply",
         Kind::Partial,
         Expected{"stream-failure", "agent broke"},
         std::nullopt,
         {{"m1", 3}, {"m2", 1}, {"m3", 3}},
         {},
         std::nullopt},
    };
    const AgentClientError broke(AgentClientErrorCode::StreamFailure, "agent broke");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A delivery of the row before may still be giving up its turn.
        for (const char* session : {"s1", "s2", "s3"})
            ASSERT_TRUE(test_support::eventually([&] { return !service->queue().has_line(session); }));
        log->clear();
        meeting_of(3);
        agents["m1"]->script(text_reply({"one"}));
        agents["m3"]->script(text_reply({"three"}));
        SessionMessageQueue queue = service->queue();  // shares the service's lines
        std::vector<QueueTicket> filling;
        // Takes every place in the line of s2, so that the next message to m2 is refused. The
        // places are held by the tickets in `filling`; value() throws if a place is refused, so
        // the line must be empty beforehand.
        auto fill_s2 = [&] {
            for (std::size_t i = 0; i < kSessionQueueLimit; ++i)
                filling.push_back(std::move(queue.reserve("s2", false).value().ticket));
        };
        // Declared outside the switch so that the message ahead lives through the whole round. It
        // is set only in the queued row.
        std::optional<DeliveryOperation> ahead;
        std::future<void> interrupter;
        switch (c.kind) {
        case Kind::RecipientCancelled:
            agents["m2"]->script(text_reply({"two"}));
            agents["m2"]->script(silent_reply());
            // The main thread is busy reading the round, which does not end while m2 is silent, so
            // the interrupt comes from another thread. The second prompt is the broadcast of m1's
            // answer.
            interrupter = std::async(std::launch::async, [&] {
                ASSERT_TRUE(agents["m2"]->wait_for_prompts(2, kMustHappen));
                ASSERT_TRUE(router->interrupt(member_of("m2")).has_value());
            });
            break;
        case Kind::RecipientFails: {
            agents["m2"]->script(text_reply({"two"}));
            ScriptedReply failing;
            failing.steps.push_back(testing::error_step(broke));
            agents["m2"]->script(failing);
            break;
        }
        // Filled before the round starts, so the host message itself is refused. m2 gets no
        // prompt, and with no answer from it the others hear only each other: 2 prompts each.
        case Kind::QueueFullInTheRound: fill_s2(); break;
        // The line is filled later, in the reading loop, once the host replies have ended.
        case Kind::QueueFullInABroadcast: agents["m2"]->script(text_reply({"two"})); break;
        case Kind::Queued: {
            agents["m2"]->script(gated_reply("ahead"));
            agents["m2"]->script(text_reply({"two"}));
            auto busy = service->send_message_operation(member_of("m2"), "ahead");
            ASSERT_TRUE(busy.has_value());
            ahead.emplace(std::move(*busy));
            break;
        }
        case Kind::Partial: {
            ScriptedReply partial;
            partial.steps.push_back(testing::chunk_step("part"));
            partial.steps.push_back(testing::error_step(broke));
            agents["m2"]->script(partial);
            break;
        }
        }

        auto round = router->message_to_all("meeting-1", "hi");
        Collected seen;
        std::size_t done = 0;
        bool logged_before_its_error = false;
        while (auto item = round.next()) {
            if (!*item) {
                // Looks at the log when an error arrives: the cancellation may be logged only
                // after the reader has been given the error.
                logged_before_its_error = logged_before_its_error || log->contains("discussion:round:cancelled");
                seen.errors.push_back(item->error());
                continue;
            }
            const auto& chunk = **item;
            if (chunk.delivery) {
                seen.states[chunk.member_id].push_back(std::string(to_wire(*chunk.delivery)));
                // The wait is shown at once, while the message ahead still holds the turn.
                if (c.kind == Kind::Queued && *chunk.delivery == MessageDeliveryStatus::Queued) {
                    EXPECT_EQ(agents["m2"]->prompts().size(), 1u);
                    // Opened only on the "queued" chunk. If the router reported the wait late, the
                    // gate would stay shut and the round would not get past m2.
                    agents["m2"]->open_gate();
                }
            }
            seen.text[chunk.member_id] += chunk.delta;
            // Counts the done chunks in every row, but acts only in this one and only at the
            // third, when all three members have finished their host reply.
            if (chunk.done && ++done == 3 && c.kind == Kind::QueueFullInABroadcast) {
                // The host replies have all ended; the round broadcasts at its next read.
                ASSERT_TRUE(test_support::eventually([&] { return service->queue().line_length("s2") == 0; }));
                // The line had to be empty first: the host message may hold its place a little
                // after its done chunk, and then one reservation too many would be refused.
                fill_s2();
            }
        }
        // Only the row with the cancelled recipient starts this thread; the other rows leave the
        // future without a state, on which get() must not be called.
        if (interrupter.valid())
            interrupter.get();
        // Gives the places back, so that the line of s2 is empty again when the next row checks
        // it.
        filling.clear();

        if (c.m2_error) {
            ASSERT_EQ(seen.errors.size(), 1u);
            EXPECT_EQ(to_string(seen.errors[0].code()), c.m2_error->code);
            EXPECT_EQ(seen.errors[0].message(), c.m2_error->message);
            EXPECT_EQ(seen.errors[0].member_id(), std::optional<std::string>("m2"));
        } else {
            EXPECT_TRUE(seen.errors.empty());
        }
        EXPECT_FALSE(logged_before_its_error);
        if (c.cancelled_phase) {
            const auto cancelled = log->find("discussion:round:cancelled");
            ASSERT_TRUE(cancelled.has_value());
            EXPECT_EQ(cancelled->meta["phase"], *c.cancelled_phase);
            EXPECT_FALSE(log->contains("discussion:round:complete"));
        } else {
            // Failures and full queues still let the round complete; only a cancellation ends it
            // early. Exactly one of the two lines is logged.
            EXPECT_FALSE(log->contains("discussion:round:cancelled"));
            EXPECT_TRUE(log->contains("discussion:round:complete"));
        }
        for (const auto& [id, count] : c.prompts)
            EXPECT_EQ(prompts_of(id).size(), count) << id;
        EXPECT_EQ(seen.states["m2"], c.m2_states);
        // Broadcasts to m2 that went well end with a null code and are passed over, so the value
        // stays empty unless one failed.
        std::optional<std::string> m2_broadcast_error;
        for (const auto& end : log->entries_with_message("discussion:broadcast:end"))
            if (end.meta["recipientMemberId"] == "m2" && !end.meta["errorCode"].is_null())
                m2_broadcast_error = end.meta["errorCode"].get<std::string>();
        EXPECT_EQ(m2_broadcast_error, c.m2_broadcast_error_code);
        if (c.kind == Kind::Partial) {
            // The part shown before the failure is what the others hear of m2.
            EXPECT_EQ(seen.text["m2"], "part");
            // The place of m2's broadcast among the prompts is left open; it is enough that one
            // prompt names m2 as its source and carries "part".
            for (const char* id : {"m1", "m3"}) {
                const auto prompts = prompts_of(id);
                EXPECT_TRUE(std::any_of(prompts.begin(), prompts.end(), [](const std::string& prompt) {
                    return contains(prompt, "FROM: Member m2\n") && contains(prompt, "part");
                })) << id;
            }
        }
        if (ahead)
            read_all(ahead->reply);
    }
}

// A reply that stops with the runner ends with neither a done chunk nor an error. The round must
// not take this for a finished answer, nor for an interrupt, so it logs no ending and shares
// nothing.
TEST_F(DiscussionRouterTest, RepliesEndedByTheRunnerStoppingEndTheRoundWithoutBroadcastOrCompletion)
{
    meeting_of(3);
    agents["m1"]->script(text_reply({"one"}));
    agents["m2"]->script(silent_reply());
    agents["m3"]->script(text_reply({"three"}));
    auto round = router->message_to_all("meeting-1", "hi");
    std::size_t done = 0;
    // Stops at the done chunks of m1 and m3. Reading further would block, as m2 stays silent until
    // the shutdown.
    while (done < 2) {
        auto item = round.next();
        ASSERT_TRUE(item.has_value());
        ASSERT_TRUE(item->has_value());
        done += (*item)->done ? 1 : 0;
    }
    // m2 has its prompt, and its reply never reaches its end: its reader stops with the runner.
    ASSERT_TRUE(agents["m2"]->wait_for_prompts(1, kMustHappen));
    tasks->shutdown();
    // Returns only when the stream ends, so this also shows that a shutdown does not leave the
    // reader waiting.
    while (round.next()) {}
    EXPECT_FALSE(log->contains("discussion:broadcast:start"));
    EXPECT_FALSE(log->contains("discussion:round:complete"));
    EXPECT_FALSE(log->contains("discussion:round:cancelled"));
    for (const char* id : {"m1", "m2", "m3"})
        EXPECT_EQ(prompts_of(id).size(), 1u) << id;
}

// Eight members send 500 chunks each, 4000 in all, plus a done chunk per member. Each chunk
// carries its member and number, such as "m3:41 ", so a lost, repeated or swapped chunk shows up
// in the comparison. How the members interleave is left open.
TEST_F(DiscussionRouterTest, AFloodFromEveryMemberOfARoundArrivesWholeAndInOrderPerMember)
{
    constexpr std::size_t kMembers = 8;
    constexpr std::size_t kChunks = 500;
    meeting_of(kMembers);
    std::map<std::string, std::vector<std::string>> expected;
    for (std::size_t i = 1; i <= kMembers; ++i) {
        const auto id = "m" + std::to_string(i);
        ScriptedReply flood;
        for (std::size_t k = 0; k < kChunks; ++k) {
            auto text = id + ":" + std::to_string(k) + " ";
            expected[id].push_back(text);
            flood.steps.push_back(testing::chunk_step(std::move(text)));
        }
        expected[id].push_back("");  // the done chunk
        agents[id]->script(flood);
    }
    auto delivery = router->message_to_all_with_activity("meeting-1", "go", "response-1");
    // Read on a second thread so that both streams are drained at the same time and neither has to
    // wait for the other to be finished.
    auto activity = std::async(std::launch::async, [&] { return read_activity(delivery.activity); });
    std::map<std::string, std::vector<std::string>> seen;
    while (auto item = delivery.reply.recv()) {
        ASSERT_TRUE(item->has_value()) << item->error().message();
        seen[(*item)->member_id].push_back((*item)->delta);
    }
    EXPECT_EQ(seen, expected);
    for (const auto& [id, records] : activity.get())
        EXPECT_EQ(records, (std::vector<std::string>{"1:started", "2:completed"})) << id;
}

TEST_F(DiscussionRouterTest, SendMessageReachesOnlyTheMemberGiven)
{
    meeting_of(3);
    agents["m2"]->script(text_reply({"TL_SILENT_ACK\n", "just me"}));
    auto reply = collect(router->send_message(member_of("m2"), "a prompt"));
    EXPECT_EQ(reply.text, (std::map<std::string, std::string>{{"m2", "just me"}}));
    // The agent receives the text as it was given, without the PROMPT_TYPE heading of rounds and
    // floor assignments. The reply is still filtered, so the acknowledgement line is gone.
    EXPECT_EQ(prompts_of("m2"), (std::vector<std::string>{"a prompt"}));
    EXPECT_TRUE(prompts_of("m1").empty());
    EXPECT_TRUE(prompts_of("m3").empty());
}

// The plain streams are lazy: creating one and dropping it unread must neither prompt an agent nor
// log the start of a round.
TEST_F(DiscussionRouterTest, NothingIsSentBeforeTheFirstRead)
{
    meeting_of(2);
    {
        auto round = router->message_to_all("meeting-1", "hi");
        auto floor = router->floor_assignment("meeting-1", member_of("m1"));
        auto single = router->send_message(member_of("m1"), "hi");
    }
    // Leaves time for a prompt sent in the background to arrive before its absence is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(prompts_of("m1").empty());
    EXPECT_TRUE(prompts_of("m2").empty());
    EXPECT_FALSE(log->contains("discussion:round:start"));
}

TEST_F(DiscussionRouterTest, InterruptPassesTheServiceErrorOn)
{
    meeting_of(1);
    ASSERT_TRUE(router->interrupt(member_of("m1")).has_value());
    // The interrupt reaches the agent even though no message is under way.
    EXPECT_EQ(agents["m1"]->interrupts(), 1u);
    // m5 has no session to interrupt, so the call fails, and the caller gets the error with its
    // text naming the member.
    auto failed = router->interrupt(member("m5", std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), DiscussionError(DiscussionErrorCode::StreamFailure, "Member m5 has no active session"));
}

}  // namespace
}  // namespace talvaro::discussion::router_tests
