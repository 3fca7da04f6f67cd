// A meeting of three agent processes led through the commands alone: formed by the real
// formation service, sent to, interrupted, rejoined and closed, each member a scripted fake ACP
// agent behind a real ACP client.

#include "commands/discussion_ipc_registration.hpp"
#include "commands/formation_ipc_registration.hpp"
#include "commands/meeting_termination.hpp"
#include "commands/rejoin_meeting_member.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "common_skills/implementation/selected.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/default_discussion_service.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "meeting_formation/default_meeting_formation_router.hpp"
#include "meeting_formation/default_meeting_formation_service.hpp"
#include "meeting_formation/testing/acp_agent_client_factory.hpp"
#include "meeting_formation/testing/agent_process_fixture.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

namespace talvaro::commands::meeting_commands_end_to_end_tests {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::invoke;

// A message to all goes round every member's agent process in turn before it is answered.
constexpr auto kRoundMustEnd = 60s;

json grok(std::string id, std::string name)
{
    domain::AgentMember member;
    member.id = std::move(id);
    member.name = std::move(name);
    member.agent_type.provider = domain::AgentProvider::Xai;
    member.agent_type.product = domain::AgentProduct{domain::AgentProductName::GrokBuild, std::nullopt};
    return json::parse(domain::to_json_text(member));
}

class MeetingCommandsEndToEnd : public meeting_formation::testing::AgentProcessFixture {
protected:
    MeetingCommandsEndToEnd()
    {
        // The answers after the setup wait for the test's gate, so that a round is still running
        // when it is interrupted.
        factory_ = std::make_shared<meeting_formation::testing::AcpAgentClientFactory>(
            meeting_formation::testing::FakeAcpAgentSettings{
                FAKE_ACP_AGENT_PATH, dir_.path(), {"Agreed", " here."}, 0, 4, gate()},
            client_tasks_, log_);
        auto stored = meeting_transcript_persistence::create_meeting_persistence();
        persistence_ = stored.value().active_meeting_persistence;
        formation_ = meeting_formation::DefaultMeetingFormationService::with_components(
            factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
            std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_);
        auto formation_router = std::make_shared<meeting_formation::DefaultMeetingFormationRouter>(
            formation_, cache_, persistence_, tasks_, log_);
        auto router = std::make_shared<discussion::DefaultDiscussionRouter>(
            std::make_shared<discussion::DefaultDiscussionService>(sessions_, tasks_, log_), cache_,
            discussion::DeliveryContext{tasks_, log_});

        const EventEmitter events(sink_);
        bind_meeting_formation_commands(dispatcher_,
                                        std::make_shared<MeetingFormationCommandState>(
                                            MeetingFormationCommandState{formation_router, persistence_}),
                                        events, tasks_);
        bind_discussion_commands(
            dispatcher_,
            std::make_shared<DiscussionCommandState>(DiscussionCommandState{recall_, router, persistence_}),
            operations_, events, log_);
        bind_member_rejoin_commands(
            dispatcher_,
            std::make_shared<MemberRejoinCommandState>(MemberRejoinCommandState{
                std::make_shared<meeting_formation::MemberRejoinService>(formation_, cache_, recall_, log_)}),
            operations_, events, log_);
        bind_meeting_termination_commands(
            dispatcher_,
            std::make_shared<MeetingTerminationCommandState>(
                MeetingTerminationCommandState{std::make_shared<meeting_formation::MeetingTerminationService>(
                    cache_, formation_, persistence_, recall_)}));
    }
    ~MeetingCommandsEndToEnd() override
    {
        runner_.shutdown();
        tasks_->shutdown();
        if (!meeting_id_.empty())
            core::discard(formation_->abandon_meeting(cache_->get(meeting_id_).value_or(domain::Meeting{})));
    }

    std::filesystem::path gate() const { return dir_.path() / "answer-gate"; }

    std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall_ =
        std::make_shared<meeting_formation::ActiveMeetingRecall>();
    std::shared_ptr<MeetingOperations> operations_ = std::make_shared<MeetingOperations>();
    std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence_;
    std::shared_ptr<meeting_formation::testing::AcpAgentClientFactory> factory_;
    std::shared_ptr<meeting_formation::DefaultMeetingFormationService> formation_;
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
    std::string meeting_id_;
};

TEST_F(MeetingCommandsEndToEnd, AMeetingIsFormedSentToInterruptedRejoinedAndClosed)
{
    const auto created =
        invoke(dispatcher_, "create_meeting",
               {{"subject", "Plan"},
                {"members", json::array({grok("g1", "Grace"), grok("g2", "Grete"), grok("g3", "Greg")})}});
    ASSERT_TRUE(created.resolved) << created.value.dump();
    meeting_id_ = created.value["id"].get<std::string>();
    ASSERT_TRUE(log_->wait_for("formation:createMeeting:complete", test_support::kRealAgentsMustAnswer));
    const auto meeting = cache_->get(meeting_id_).value();
    ASSERT_EQ(meeting.status, domain::MeetingStatus::Active);
    EXPECT_GE(sink_->events_named("meeting-member-status-event").size(), 3u);

    auto sent = std::async(std::launch::async, [&] {
        return invoke(dispatcher_, "send_to_all",
                      {{"meetingId", meeting_id_},
                       {"content", "What first?"},
                       {"attachmentNames", {"notes.txt"}},
                       {"responseId", "response-1"}},
                      kRoundMustEnd);
    });
    ASSERT_TRUE(test_support::eventually([&] {
        return std::ranges::all_of(meeting.members, [&](const domain::MeetingMember& each) {
            return test_support::read_file(factory_->record_of(each.id)).find("What first?") != std::string::npos;
        });
    }));
    const json member{{"meetingId", meeting_id_}, {"memberId", meeting.members[0].id}};
    const auto interrupted = invoke(dispatcher_, "interrupt_member", member);
    EXPECT_TRUE(interrupted.resolved) << interrupted.value.dump();
    auto rejoin = member;
    rejoin["authMethod"] = "subscription";
    const auto refused = invoke(dispatcher_, "rejoin_meeting_member", rejoin);
    EXPECT_EQ(refused.value["message"], "Wait until the current activity finishes.");
    test_support::write_file(gate(), "");

    const auto answer = sent.get();
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    std::set<std::string> replying;
    for (const auto& event : sink_->events_named("discussion-chunk-event")) {
        EXPECT_EQ(event.payload["responseId"], "response-1");
        EXPECT_EQ(event.payload["meetingId"], meeting_id_);
        if (!event.payload.contains("delivery") && !event.payload["delta"].get<std::string>().empty())
            replying.insert(event.payload["memberId"].get<std::string>());
    }
    EXPECT_TRUE(replying.contains(meeting.members[1].id));
    EXPECT_TRUE(replying.contains(meeting.members[2].id));
    // The interrupted reply ends cancelled, and the round with it: nobody hears another's answer.
    std::vector<std::string> interrupted_items;
    for (const auto& event : sink_->events())
        if ((event.name == "discussion-chunk-event" || event.name == "discussion-error-event") &&
            event.payload.value("memberId", "") == meeting.members[0].id)
            interrupted_items.push_back(
                event.name == "discussion-error-event" ? "error:" + event.payload["code"].get<std::string>() : "chunk");
    ASSERT_FALSE(interrupted_items.empty());
    EXPECT_EQ(interrupted_items.back(), "error:cancelled");
    EXPECT_EQ(std::count(interrupted_items.begin(), interrupted_items.end(), "error:cancelled"), 1);
    const auto cancelled = log_->find("discussion:round:cancelled");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->meta["phase"], "host-replies");
    EXPECT_FALSE(log_->contains("discussion:broadcast:start"));
    EXPECT_FALSE(log_->contains("discussion:round:complete"));
    EXPECT_FALSE(sink_->events_named("discussion-activity-event").empty());
    EXPECT_TRUE(log_->contains("discussion:send:complete"));

    const auto entries = recall_->entries(meeting_id_);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].text, "What first?\n\nFiles attached to this host message:\n- notes.txt");
    EXPECT_FALSE(entries[0].speaker.has_value());
    std::size_t replies = 0;
    for (const auto& entry : entries)
        replies += entry.speaker && entry.text == "Agreed here." ? 1 : 0;
    EXPECT_GE(replies, 2u);

    EXPECT_EQ(operations_->running(meeting_id_), 0u);
    sink_->set_failing(true);  // the rejoin goes on when its status reports cannot be delivered
    const auto rejoined = invoke(dispatcher_, "rejoin_meeting_member", rejoin, test_support::kRealAgentsMustAnswer);
    sink_->set_failing(false);
    ASSERT_TRUE(rejoined.resolved) << rejoined.value.dump();
    EXPECT_EQ(rejoined.value["memberId"], meeting.members[0].id);
    EXPECT_EQ(rejoined.value["status"], "joined");
    const auto undelivered = log_->find("Member rejoin status could not be delivered");
    ASSERT_TRUE(undelivered);
    EXPECT_EQ(undelivered->meta, (json{{"error", "the window is gone"}}));

    const auto closed =
        invoke(dispatcher_, "close_meeting", {{"meetingId", meeting_id_}}, test_support::kRealAgentsMustAnswer);
    ASSERT_TRUE(closed.resolved) << closed.value.dump();
    EXPECT_TRUE(closed.value.is_null());
    EXPECT_EQ(cache_->get(meeting_id_).value().status, domain::MeetingStatus::Closed);
    EXPECT_TRUE(recall_->entries(meeting_id_).empty());
}

}  // namespace
}  // namespace talvaro::commands::meeting_commands_end_to_end_tests
