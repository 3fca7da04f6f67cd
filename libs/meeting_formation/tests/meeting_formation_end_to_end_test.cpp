// Meeting formation against real agent processes: the scripted fake ACP agent behind real ACP
// clients, one process per member.

#include "formation_test_support.hpp"
#include "meeting_formation/testing/acp_agent_client_factory.hpp"
#include "meeting_formation/testing/agent_process_fixture.hpp"
#include "support/files.hpp"
#include "support/must_happen.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace talvaro::meeting_formation::test {
namespace {

using namespace std::chrono_literals;

// The members differ by id and name only, so one kind of fake agent process can serve them all.
domain::AgentMember grok(std::string id, std::string name)
{
    return agent(std::move(id), std::move(name), domain::AgentProvider::Xai, domain::AgentProductName::GrokBuild);
}

// The record holds one JSON value per line. A line that does not parse throws and fails the test
// instead of being skipped.
std::vector<nlohmann::json> received(const std::filesystem::path& record)
{
    std::vector<nlohmann::json> lines;
    std::istringstream text(test_support::read_file(record));
    for (std::string line; std::getline(text, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class MeetingFormationEndToEnd : public testing::AgentProcessFixture {
protected:
    MeetingFormationEndToEnd()
    {
        // The two pieces of text are the agent's reply. The counts checked at the end of the test
        // follow from them: two updates, and 5 + 10 = 15 characters.
        factory_ = std::make_shared<testing::AcpAgentClientFactory>(
            testing::FakeAcpAgentSettings{FAKE_ACP_AGENT_PATH, dir_.path(), {"Ready", " to start."}, 0}, client_tasks_,
            log_);
        service_ = DefaultMeetingFormationService::with_components(
            factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
            std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_);
        // Runs without persistence; the null pointer takes its place.
        router_ = std::make_shared<DefaultMeetingFormationRouter>(service_, cache_, nullptr, tasks_, log_);
    }
    ~MeetingFormationEndToEnd() override
    {
        // Comes before the abandon so that background preparation is shut down before the sessions
        // of the meeting are ended.
        tasks_->shutdown();
        core::discard(service_->abandon_meeting(meeting_));  // ends every agent process
    }

    std::shared_ptr<testing::AcpAgentClientFactory> factory_;
    std::shared_ptr<DefaultMeetingFormationService> service_;
    std::shared_ptr<DefaultMeetingFormationRouter> router_;
    PayloadSink sink_;
    // Held by the fixture and not by the test body, so the destructor can abandon the meeting even
    // when an ASSERT has left the body early.
    domain::Meeting meeting_;
};

TEST_F(MeetingFormationEndToEnd, ThreeAgentProcessesJoinAndTheMeetingBecomesActive)
{
    auto created =
        router_->create_meeting(std::string("Plan"), {grok("g1", "Grace"), grok("g2", "Grete"), grok("g3", "Greg")},
                                std::nullopt, sink_.listener());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    meeting_ = *created;
    // The returned copy is the shell and stays Forming; the finished state is read from the cache
    // further down.
    EXPECT_EQ(meeting_.status, domain::MeetingStatus::Forming);
    // Uses the longer limit because three real processes have to start and answer.
    ASSERT_TRUE(log_->wait_for("formation:createMeeting:complete", test_support::kRealAgentsMustAnswer));
    // One payload per member. They are awaited on their own and not inferred from the log line.
    ASSERT_TRUE(sink_.wait_for(3));

    const auto formed = cache_->get(meeting_.id).value();
    EXPECT_EQ(formed.status, domain::MeetingStatus::Active);
    for (const auto& member : formed.members) {
        SCOPED_TRACE(member.id);
        EXPECT_EQ(member.status, domain::MeetingMemberStatus::Joined) << member.error_message.value_or("");
        EXPECT_EQ(member.agent_session_id, "session-" + member.id);
        // Equal stamps mean that the join was recorded as one instant.
        EXPECT_EQ(member.joined_at, member.updated_at);
        EXPECT_TRUE(sessions_->get("session-" + member.id));

        // The agent saw: initialize, the new session with the initial prompt, the mode, the
        // model, and the setup message as its first prompt.
        std::vector<std::string> methods;
        std::optional<nlohmann::json> prompt;
        for (const auto& line : received(factory_->record_of(member.id))) {
            // In JSON-RPC a response carries no method, so requests and notifications are kept and
            // answers to the agent are passed over.
            if (line.contains("method"))
                methods.push_back(line["method"]);
            if (line.value("method", "") == "session/prompt")
                prompt = line;
        }
        // Compares order and number, so a repeated prompt or a mode set after the model would
        // fail.
        EXPECT_EQ(methods,
                  (std::vector<std::string>{"initialize", "session/new", "session/set_mode",
                                            "session/set_config_option", "session/prompt"}));
        ASSERT_TRUE(prompt);
        // Searches the serialized message, so the check does not depend on where in the prompt the
        // marker stands.
        EXPECT_NE(prompt->dump().find("MEETING_SETUP"), std::string::npos);
    }
    for (const auto& payload : sink_.payloads()) {
        // std::get throws on the model failure alternative, so this line also rules out a refused
        // model.
        const auto& status = std::get<domain::OtherMeetingMemberStatus>(payload);
        EXPECT_EQ(status.status, domain::MeetingMemberStatus::Joined);
        EXPECT_TRUE(status.agent_session_id);
    }
    // Takes a single entry. Which member it belongs to does not matter, since the three run with
    // the same settings and give the same counts.
    const auto complete = log_->find_if([](const logging::CapturedLogEntry& entry) {
        return entry.message == "formation:member:setup-prompt:complete";
    });
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->meta["responseUpdateCount"], 2);
    EXPECT_EQ(complete->meta["responseCharacterCount"], 15);
    EXPECT_EQ(complete->meta["agentProductName"], "grok-build");
}

}  // namespace
}  // namespace talvaro::meeting_formation::test
