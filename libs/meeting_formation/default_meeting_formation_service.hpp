/*
 * Declares the service that turns a meeting's members into agent sessions, together with the
 * interaction context given to their clients. Calls for one meeting follow an order: begin it as
 * new or resumed, prepare members, then release them one by one or abandon the whole meeting. The
 * collaborators are shared with the rest of the application, while the registry of running
 * attempts belongs to this object alone, so a meeting has to be abandoned through the same
 * instance that prepared it.
 */
#pragma once

#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "agents/formation_attempt_registry.hpp"
#include "common_skills/common_skills_service.hpp"
#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/meeting_formation_service.hpp"

#include <memory>
#include <utility>

namespace talvaro::meeting_formation {

// The text of the ModelSelectionFailure error that a preparation returns before it creates a
// client.
inline constexpr std::string_view kInvalidMemberModelConfigurationMessage =
    "Invalid Meeting Member model configuration";

// The meeting and member an agent client serves, as its permission requests name them.
agent_client::MeetingInteractionContext interaction_context(std::string_view meeting_id,
                                                            const domain::MeetingMember& member);

class DefaultMeetingFormationService final : public MeetingFormationService {
public:
    // `start_thread` starts the threads that stop the clients of an abandoned meeting's
    // preparations.
    static std::shared_ptr<DefaultMeetingFormationService>
    with_components(std::shared_ptr<agent_client::AgentClientFactory> agent_client_factory,
                    std::shared_ptr<agents::ActiveAgentSessionRegistry> active_sessions,
                    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directory_sandbox,
                    std::shared_ptr<common_skills::CommonSkillsService> common_skills_service,
                    std::shared_ptr<logging::MainLog> log, core::ThreadStart start_thread = core::start_thread);

    DefaultMeetingFormationService(
        std::shared_ptr<agent_client::AgentClientFactory> agent_client_factory,
        std::shared_ptr<agents::ActiveAgentSessionRegistry> active_sessions,
        std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directory_sandbox,
        std::shared_ptr<common_skills::CommonSkillsService> common_skills_service,
        std::shared_ptr<logging::MainLog> log, core::ThreadStart start_thread = core::start_thread);

    // After an error there is nothing to cancel; after success the meeting must be ended by
    // cancel_meeting_start or abandon_meeting.
    core::Result<void, agent_client::AgentClientError> begin_meeting(std::string_view meeting_id) override;
    // For a meeting that was begun but whose members have not been prepared.
    void cancel_meeting_start(std::string_view meeting_id) override;
    core::Result<std::vector<std::string>, agent_client::AgentClientError>
    shared_directories_for_meeting(std::string_view meeting_id) override;
    // Takes the directories the meeting is to have instead of leaving the choice to the sandbox.
    core::Result<void, agent_client::AgentClientError>
    begin_resumed_meeting(std::string_view meeting_id, const std::vector<std::string>& directories) override;
    // The meeting must have been begun, because its directories and skills are looked up by id.
    // The result is a new member value; the one passed in is not changed.
    core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member(const domain::Meeting& meeting, const domain::MeetingMember& member, std::stop_token stop) override;
    // Hands the recall entries on to the session preparation; otherwise the same as
    // prepare_member.
    core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member_with_recall(const domain::Meeting& meeting, const domain::MeetingMember& member,
                               std::vector<domain::MeetingRecallEntry> recall_entries, std::stop_token stop) override;
    // Succeeds at once for a member that has no session id.
    core::Result<void, agent_client::AgentClientError> release_member(const domain::MeetingMember& member) override;
    // Returns the sorted ids, without duplicates, of members whose attempt or session could not be
    // ended. An empty list means that nothing failed.
    std::vector<std::string> abandon_meeting(const domain::Meeting& meeting) override;

    // Read-only view of the running attempts; the reference is valid only as long as this service.
    const agents::FormationAttemptRegistry& formation_attempts() const { return formation_attempts_; }

private:
    // The one path behind both public prepare calls, so a check added here holds for either of
    // them.
    core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare(const domain::Meeting& meeting, const domain::MeetingMember& member,
            std::vector<domain::MeetingRecallEntry> recall_entries, std::stop_token stop);
    // No directories stands for a new meeting, a list for a resumed one.
    core::Result<void, agent_client::AgentClientError>
    begin_with(std::string_view meeting_id, const std::optional<std::vector<std::string>>& directories);
    core::Result<std::vector<agent_client::CommonSkill>, agent_client::AgentClientError>
    meeting_common_skills(std::string_view meeting_id);
    void snapshot_common_skills(std::string_view meeting_id);

    std::shared_ptr<agent_client::AgentClientFactory> agent_client_factory_;
    // Sessions are released here by session id, not by member id.
    std::shared_ptr<agents::ActiveAgentSessionRegistry> active_sessions_;
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directory_sandbox_;
    std::shared_ptr<common_skills::CommonSkillsService> common_skills_service_;
    std::shared_ptr<logging::MainLog> log_;
    // Holds the client of each preparation from before its session work starts, which is what lets
    // abandon_meeting cancel it.
    agents::FormationAttemptRegistry formation_attempts_;
};

}  // namespace talvaro::meeting_formation
