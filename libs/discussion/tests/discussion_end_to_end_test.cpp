// A round and a floor assignment against real agent processes: three members formed by the real
// formation service, each a scripted fake ACP agent behind a real ACP client.

#include "common_skills/implementation/selected.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/default_discussion_service.hpp"
#include "meeting_formation/default_meeting_formation_router.hpp"
#include "meeting_formation/default_meeting_formation_service.hpp"
#include "meeting_formation/testing/acp_agent_client_factory.hpp"
#include "meeting_formation/testing/agent_process_fixture.hpp"
#include "support/files.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

namespace talvaro::discussion::end_to_end_tests {
namespace {

using namespace std::chrono_literals;

domain::AgentMember grok(std::string id, std::string name)
{
    domain::AgentMember member;
    member.id = std::move(id);
    member.name = std::move(name);
    member.agent_type.provider = domain::AgentProvider::Xai;
    member.agent_type.product = domain::AgentProduct{domain::AgentProductName::GrokBuild, std::nullopt};
    return member;
}

// The texts of the prompts the agent received, in order.
std::vector<std::string> prompts_in(const std::filesystem::path& record)
{
    // The record holds one JSON message per line. A message without a method, such as a response,
    // reads as "" and is skipped, and a line that is not JSON throws. Each prompt is kept as
    // dumped JSON, where a newline appears as an escape, so the tests search for text within one
    // line.
    std::vector<std::string> prompts;
    std::istringstream text(test_support::read_file(record));
    for (std::string line; std::getline(text, line);) {
        auto message = nlohmann::json::parse(line);
        if (message.value("method", "") == "session/prompt")
            prompts.push_back(message["params"]["prompt"].dump());
    }
    return prompts;
}

// Builds the formation and discussion stacks over the same sessions, cache, tasks and log, so that
// a meeting formed by one router can be addressed through the other. A test calls form_meeting()
// first, since meeting_ is empty until then.
class DiscussionEndToEnd : public meeting_formation::testing::AgentProcessFixture {
protected:
    DiscussionEndToEnd()
    {
        // Each fake agent answers in two chunks, which a reader joins to "Agreed here.".
        factory_ = std::make_shared<meeting_formation::testing::AcpAgentClientFactory>(
            meeting_formation::testing::FakeAcpAgentSettings{
                FAKE_ACP_AGENT_PATH, dir_.path(), {"Agreed", " here."}, 0, 4},
            client_tasks_, log_);
        formation_ = meeting_formation::DefaultMeetingFormationService::with_components(
            factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
            std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_);
        formation_router_ = std::make_shared<meeting_formation::DefaultMeetingFormationRouter>(formation_, cache_,
                                                                                               nullptr, tasks_, log_);
        service_ = std::make_shared<DefaultDiscussionService>(sessions_, tasks_, log_);
        router_ = std::make_shared<DefaultDiscussionRouter>(service_, cache_, DeliveryContext{tasks_, log_});
    }
    ~DiscussionEndToEnd() override
    {
        // The runner is stopped before the meeting is abandoned, so its discussion work is told to
        // end before the agent processes go away.
        tasks_->shutdown();
        core::discard(formation_->abandon_meeting(meeting_));  // ends every agent process
    }

    void form_meeting()
    {
        auto created = formation_router_->create_meeting(
            std::string("Plan"), {grok("g1", "Grace"), grok("g2", "Grete"), grok("g3", "Greg")}, std::nullopt,
            std::make_shared<const meeting_formation::MemberStatusListener>(
                [](const domain::MeetingMemberStatusPayload&) {}));
        ASSERT_TRUE(created.has_value()) << created.error().message;
        // Kept before the wait below, so that the destructor can abandon the meeting even if
        // formation does not complete.
        meeting_ = *created;
        ASSERT_TRUE(log_->wait_for("formation:createMeeting:complete", test_support::kRealAgentsMustAnswer));
        // The meeting returned by create_meeting is a snapshot taken before formation finished.
        // The cached one is read again for the Active status and the members as they stand after
        // formation.
        meeting_ = cache_->get(meeting_.id).value();
        ASSERT_EQ(meeting_.status, domain::MeetingStatus::Active);
    }

    std::shared_ptr<meeting_formation::testing::AcpAgentClientFactory> factory_;
    std::shared_ptr<meeting_formation::DefaultMeetingFormationService> formation_;
    std::shared_ptr<meeting_formation::DefaultMeetingFormationRouter> formation_router_;
    std::shared_ptr<DefaultDiscussionService> service_;
    std::shared_ptr<DefaultDiscussionRouter> router_;
    domain::Meeting meeting_;
};

TEST_F(DiscussionEndToEnd, ARoundReachesThreeAgentProcessesAndEachHearsTheOtherTwo)
{
    form_meeting();
    std::map<std::string, std::string> replies;
    auto round = router_->message_to_all(meeting_.id, "What do we do first?");
    // Reading to the end also carries the round through its broadcasts, so the agent records are
    // complete when they are examined below.
    while (auto item = round.next()) {
        ASSERT_TRUE(item->has_value()) << item->error().message();
        // Chunks of different members may interleave, so they are joined per member id.
        replies[(*item)->member_id] += (*item)->delta;
    }
    EXPECT_EQ(replies.size(), 3u);
    for (const auto& member : meeting_.members) {
        SCOPED_TRACE(member.id);
        EXPECT_EQ(replies[member.id], "Agreed here.");
        const auto prompts = prompts_in(factory_->record_of(member.id));
        // The setup message, the Host's message, then the two other answers.
        ASSERT_EQ(prompts.size(), 4u);
        EXPECT_NE(prompts[1].find("HOST_MESSAGE"), std::string::npos);
        EXPECT_NE(prompts[1].find("What do we do first?"), std::string::npos);
        // Prompts 2 and 3 are the broadcasts. All agents give the same answer, so the text alone
        // cannot tell which member a broadcast came from.
        for (std::size_t i = 2; i < 4; ++i) {
            EXPECT_NE(prompts[i].find("ROUTER_BROADCAST"), std::string::npos);
            EXPECT_NE(prompts[i].find("Agreed here."), std::string::npos);
        }
    }
    // Three answers, each passed to the two other members, make 3 * 2 = 6 broadcasts.
    EXPECT_EQ(log_->count("discussion:broadcast:end"), 6u);
    EXPECT_TRUE(log_->contains("discussion:round:complete"));
}

TEST_F(DiscussionEndToEnd, TheFloorHolderAnswersAndTheOthersAreToldAndHearIt)
{
    form_meeting();
    // The second member, g2, named Grete; the notice to the others is checked against that name.
    const auto& holder = meeting_.members[1];
    std::string shown;
    auto floor = router_->floor_assignment(meeting_.id, holder);
    while (auto item = floor.next()) {
        ASSERT_TRUE(item->has_value()) << item->error().message();
        // Only the holder's answer reaches the reader; what the others reply to the notice or the
        // broadcast must not show up here.
        EXPECT_EQ((*item)->member_id, holder.id);
        shown += (*item)->delta;
    }
    EXPECT_EQ(shown, "Agreed here.");
    for (const auto& member : meeting_.members) {
        SCOPED_TRACE(member.id);
        const auto prompts = prompts_in(factory_->record_of(member.id));
        if (member.id == holder.id) {
            // The setup message and the assignment. The holder is not sent its own answer, so
            // there is no third prompt.
            ASSERT_EQ(prompts.size(), 2u);
            EXPECT_NE(prompts[1].find("FLOOR_ASSIGNMENT: You"), std::string::npos);
            continue;
        }
        // The setup message, the notice naming the holder, then the holder's answer as a
        // broadcast.
        ASSERT_EQ(prompts.size(), 3u);
        EXPECT_NE(prompts[1].find("FLOOR_ASSIGNMENT: Grete"), std::string::npos);
        EXPECT_NE(prompts[2].find("ROUTER_BROADCAST"), std::string::npos);
    }
}

}  // namespace
}  // namespace talvaro::discussion::end_to_end_tests
