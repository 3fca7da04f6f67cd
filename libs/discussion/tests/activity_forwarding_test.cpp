/*
 * Checks that what agents do while answering reaches the Host as numbered activity records beside
 * the reply. The fixture puts three members, each with its own scripted agent, into one active
 * meeting and sends through a real router. The delivery tests read the activity on a second thread
 * while the test thread drains the reply, then compare the records member by member. The remaining
 * tests look at the parts alone: how a scope's stream ends, how the decorated service treats
 * notifications, and how updates are mapped and written as JSON.
 */
#include "discussion/activity/activity_scope.hpp"
#include "discussion/activity/detail/activity_discussion_service.hpp"
#include "discussion/activity/discussion_activity.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/tests/delivery_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <string>
#include <vector>

namespace talvaro::discussion::activity_forwarding_tests {
namespace {

using namespace test_fixture;
using agent_client::ActivityChunkFromAgent;
using testing::ScriptedReply;

// Per member: "<sequence>:<type>[:<delta>]" in arrival order.
using Records = std::map<std::string, std::vector<std::string>>;

// Returns only when the activity stream ends, so a stream left open shows as a hang. Grouping by
// member drops the order between members, which may differ from run to run, and keeps the order
// within each.
Records read_records(ObservedStream<DiscussionActivity>& activity)
{
    Records out;
    while (auto record = activity.next()) {
        EXPECT_EQ(record->response_id, "response-1");
        EXPECT_EQ(record->meeting_id, "meeting-1");
        auto line = std::to_string(record->sequence) + ":" + std::string(type_of(record->update));
        if (const auto* thought = std::get_if<activity_update::Thought>(&record->update))
            line += ":" + thought->delta;
        out[record->member_id].push_back(std::move(line));
    }
    return out;
}

// Counts chunks and errors alike until the senders are gone.
std::size_t drain(core::Receiver<RouterReplyItem>& reply)
{
    std::size_t items = 0;
    while (reply.recv())
        ++items;
    return items;
}

// The thought goes out on the activity channel and the text on the reply channel, so a test can
// tell the two paths apart.
ScriptedReply thinking_reply(std::string thought, std::string text)
{
    ScriptedReply reply;
    reply.steps.push_back(testing::thought_step(std::move(thought)));
    reply.steps.push_back(testing::chunk_step(std::move(text)));
    return reply;
}

// Ties each member to its agent by session id: m1 has session s-m1, and agents["m1"] is the
// scripted client added under that same id.
class ActivityForwardingTest : public DeliveryTest {
protected:
    ActivityForwardingTest()
        : meetings(std::make_shared<domain::MeetingCache>()),
          router(std::make_shared<DefaultDiscussionRouter>(service, meetings, context()))
    {
        meeting.id = "meeting-1";
        meeting.status = domain::MeetingStatus::Active;
        for (const char* id : {"m1", "m2", "m3"}) {
            meeting.members.push_back(member(id, std::string("s-") + id));
            agents[id] = add_agent(std::string("s-") + id);
        }
        // The cache gets a copy, so later changes to the fixture's meeting do not reach the
        // router.
        meetings->with_meetings([this](auto& map) { map[meeting.id] = meeting; });
    }

    std::shared_ptr<domain::MeetingCache> meetings;
    std::shared_ptr<DefaultDiscussionRouter> router;
    domain::Meeting meeting;
    std::map<std::string, std::shared_ptr<testing::ScriptedAgentClient>> agents;
};

TEST_F(ActivityForwardingTest, ARoundNumbersEachMembersRecordsFromOneAndEndsAfterTheLast)
{
    // Each script serves one prompt. The answers passed between members find none left and get the
    // default echo reply, which has no thought to report.
    agents["m1"]->script(thinking_reply("pondering", "one"));
    agents["m2"]->script(thinking_reply("musing", "two"));
    const agent_client::AgentClientError broke(agent_client::AgentClientErrorCode::StreamFailure, "agent broke");
    // The agent fails on both paths: an error item in the reply, then the same error as the
    // outcome.
    ScriptedReply failing;
    failing.steps.push_back(testing::error_step(broke));
    failing.outcome_error = broke;
    agents["m3"]->script(failing);

    // The second call shows that numbering starts again at 1 for a new round, even with the same
    // response id.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        if (call == 1) {
            agents["m1"]->script(thinking_reply("again", "one"));
            agents["m2"]->script(thinking_reply("again", "two"));
            agents["m3"]->script(failing);
        }
        auto delivery = router->message_to_all_with_activity("meeting-1", "hi", "response-1");
        // Read on another thread so that the activity and the reply are drained together and
        // neither has to wait for the other.
        auto records = std::async(std::launch::async, [&] { return read_records(delivery.activity); });
        EXPECT_GT(drain(delivery.reply), 0u);
        const std::string thought = call == 0 ? "pondering" : "again";
        const std::string other = call == 0 ? "musing" : "again";
        // The broadcasts that follow the answers report no activity.
        EXPECT_EQ(records.get(),
                  (Records{
                      {"m1", {"1:started", "2:thought:" + thought, "3:completed"}},
                      {"m2", {"1:started", "2:thought:" + other, "3:completed"}},
                      {"m3", {"1:started", "2:failed"}},
                  }));
        // The broadcasts may still be running when the round's stream ends: the next call's
        // scripts are for the next call's prompts only.
        // m1 and m2 each answer the Host and the other's answer; m3 fails and gets nothing more.
        const std::size_t rounds = static_cast<std::size_t>(call) + 1;
        // The finished counts run on over both calls: m1 and m2 reach 2 and then 4, m3 reaches 1
        // and then 2.
        ASSERT_TRUE(agents["m1"]->wait_for_finished(2 * rounds, 5s));
        ASSERT_TRUE(agents["m2"]->wait_for_finished(2 * rounds, 5s));
        ASSERT_TRUE(agents["m3"]->wait_for_finished(rounds, 5s));
    }
}

TEST_F(ActivityForwardingTest, AMessageToOneMemberAndARefusedOneReportTheirActivity)
{
    struct Case {
        const char* name;
        std::optional<std::string> session;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"delivered", "s-m1", {"1:started", "2:thought:pondering", "3:completed"}},
        {"refused", std::nullopt, {"1:started", "2:failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused case expects no thought, so its script stays queued; a case added after it
        // would find that script first.
        agents["m1"]->script(thinking_reply("pondering", "one"));
        auto target = member("m1", c.session);
        auto delivery = router->send_message_with_activity(target, "hi", "response-1");
        auto records = std::async(std::launch::async, [&] { return read_records(delivery.activity); });
        // The delivered reply is the text chunk and the done chunk, which makes 2; the refusal
        // gives a single item.
        EXPECT_EQ(drain(delivery.reply), c.session ? 2u : 1u);
        EXPECT_EQ(records.get(), (Records{{"m1", c.expected}}));
    }
}

TEST_F(ActivityForwardingTest, ARoundForAMeetingThatIsNotActiveHasAnActivityStreamThatEndsAtOnce)
{
    auto delivery = router->message_to_all_with_activity("nowhere", "hi", "response-1");
    EXPECT_FALSE(delivery.activity.next().has_value());
    // Two layers: the optional says that an item came, and the item itself holds the error.
    auto item = delivery.reply.recv();
    ASSERT_TRUE(item.has_value());
    ASSERT_FALSE(item->has_value());
    EXPECT_EQ(item->error(), DiscussionError(DiscussionErrorCode::StreamFailure, "meeting-not-ready"));
}

TEST_F(ActivityForwardingTest, AScopeEndsOnceEveryAnnouncedRegistrationHasComeAndGone)
{
    {
        // With nothing announced the stream has ended from the start, and a late registration is
        // refused.
        auto [scope, stream] = ActivityScope::create(0);
        EXPECT_FALSE(stream.recv().has_value());
        EXPECT_FALSE(scope->register_sender().has_value());
    }
    // Two registrations are announced. After the first has come and gone one is still due, so the
    // stream stays open; it closes when the second goes, although the scope itself is still held.
    auto [scope, stream] = ActivityScope::create(2);
    auto first = scope->register_sender();
    ASSERT_TRUE(first.has_value());
    first.reset();
    EXPECT_FALSE(stream.is_closed());
    auto second = scope->register_sender();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(stream.is_closed());
    second.reset();
    EXPECT_TRUE(stream.is_closed());
}

TEST_F(ActivityForwardingTest, ANotificationThroughTheDecoratorReportsNothing)
{
    // The one announced registration is never taken up by the notification, so the stream stays
    // open.
    auto [scope, stream] = ActivityScope::create(1);
    ActivityDiscussionService decorated("response-1", scope, service, tasks);
    auto reply = decorated.send_notification(meeting.members[0], "notice");
    ASSERT_TRUE(reply.has_value());
    // Reading the reply to its end gives any record time to arrive before the check.
    while (reply->next()) {}
    // Empty, as opposed to a closed channel, shows both that no record came and that the stream
    // has not ended.
    EXPECT_EQ(stream.try_recv().error(), core::RecvError::Empty);
}

TEST(DiscussionActivityJson, RecordsAndUpdatesKeepTheInterfaceKeysAndOrder)
{
    struct Case {
        DiscussionActivityUpdate update;
        std::string_view expected;
    };
    const Case cases[] = {
        {activity_update::Started{}, R"({"type":"started"})"},
        {activity_update::Thought{"hmm"}, R"({"type":"thought","delta":"hmm"})"},
        {activity_update::ToolCall{"t1", "Read", "read", "pending", std::nullopt, std::nullopt},
         R"({"type":"toolCall","toolCallId":"t1","title":"Read","kind":"read","status":"pending","input":null,"output":null})"},
        {activity_update::ToolCall{"t2", "Run", "execute", "completed", "ls", "a b"},
         R"({"type":"toolCall","toolCallId":"t2","title":"Run","kind":"execute","status":"completed","input":"ls","output":"a b"})"},
        {activity_update::Completed{}, R"({"type":"completed"})"},
        {activity_update::Interrupted{}, R"({"type":"interrupted"})"},
        {activity_update::Failed{}, R"({"type":"failed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // ordered_json keeps the keys as they were inserted, so comparing the dumped text checks
        // their order too; plain json would sort them. Absent input and output are written as
        // null, not left out.
        nlohmann::ordered_json out;
        to_json(out, c.update);
        EXPECT_EQ(out.dump(), c.expected);
    }
    nlohmann::ordered_json record;
    to_json(record, DiscussionActivity{"meeting-1", "m1", "response-1", 3, activity_update::Started{}});
    EXPECT_EQ(
        record.dump(),
        R"({"meetingId":"meeting-1","memberId":"m1","responseId":"response-1","sequence":3,"update":{"type":"started"}})");
}

TEST(DiscussionActivityMapping, AgentActivityBecomesTheMatchingUpdate)
{
    ActivityChunkFromAgent thought{ActivityChunkFromAgent::Thought{"idea"}};
    EXPECT_EQ(activity_update_of(thought), DiscussionActivityUpdate(activity_update::Thought{"idea"}));
    // The status is carried over as it stands, and an absent output stays absent.
    ActivityChunkFromAgent call{ActivityChunkFromAgent::ToolCall{"t1", "Read", "read", "done", "in", std::nullopt}};
    EXPECT_EQ(activity_update_of(call),
              DiscussionActivityUpdate(activity_update::ToolCall{"t1", "Read", "read", "done", "in", std::nullopt}));
}

}  // namespace
}  // namespace talvaro::discussion::activity_forwarding_tests
