/*
 * Prepares agent sessions for meeting members and manages what a meeting holds while it runs: a
 * snapshot of common skills, a shared directory sandbox, the preparations under way and the active
 * sessions. A meeting must be begun first, since each preparation reads its directories and skills
 * by meeting id. The preparation then checks the model configuration, creates a client, registers
 * it as an attempt and hands it on to become a session. A begun meeting is ended either by
 * cancelling its start or by abandoning it, which also stops attempts and releases sessions.
 */
#include "meeting_formation/default_meeting_formation_service.hpp"

#include "agents/prepare_agent_session.hpp"
#include "domain/meeting/member_initial_prompt.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <algorithm>
#include <filesystem>

namespace talvaro::meeting_formation {

namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

// The configuration has to belong to the member's own product and also be a supported one. A
// configuration that is supported but names another product is refused, and so is one on a member
// whose agent type has no product.
bool has_valid_model_configuration(const domain::MeetingMember& member)
{
    const auto& product = member.agent_member.agent_type.product;
    return product && product->name == member.model_configuration.agent_product &&
        domain::is_supported_model_configuration(member.model_configuration);
}

// An API key is the application's to supply only for the providers whose agents take it from
// their environment; the OpenAI agent keeps its own after sign-in.
bool uses_stored_api_key(const domain::AgentMember& member)
{
    return member.auth_method == domain::AgentAuthMethod::ApiKey &&
        member.agent_type.provider != domain::AgentProvider::OpenAi;
}

// Builds the path list straight from the strings; an empty list gives an empty list.
std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& directories)
{
    return {directories.begin(), directories.end()};
}

}  // namespace

// The product name stays unset when the agent type has no product; the other fields are always
// filled in.
agent_client::MeetingInteractionContext interaction_context(std::string_view meeting_id,
                                                            const domain::MeetingMember& member)
{
    const auto& type = member.agent_member.agent_type;
    agent_client::MeetingInteractionContext context;
    context.meeting_id = std::string(meeting_id);
    context.meeting_member_id = member.id;
    context.agent_member_name = member.agent_member.name;
    context.agent_provider = std::string(domain::to_wire(type.provider));
    if (type.product)
        context.agent_product_name = std::string(domain::to_wire(type.product->name));
    return context;
}

std::shared_ptr<DefaultMeetingFormationService> DefaultMeetingFormationService::with_components(
    std::shared_ptr<agent_client::AgentClientFactory> agent_client_factory,
    std::shared_ptr<agents::ActiveAgentSessionRegistry> active_sessions,
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directory_sandbox,
    std::shared_ptr<common_skills::CommonSkillsService> common_skills_service, std::shared_ptr<logging::MainLog> log,
    core::ThreadStart start_thread)
{
    return std::make_shared<DefaultMeetingFormationService>(
        std::move(agent_client_factory), std::move(active_sessions), std::move(shared_directory_sandbox),
        std::move(common_skills_service), std::move(log), std::move(start_thread));
}

// The thread starter goes to the attempt registry, which is the only member here that uses it.
DefaultMeetingFormationService::DefaultMeetingFormationService(
    std::shared_ptr<agent_client::AgentClientFactory> agent_client_factory,
    std::shared_ptr<agents::ActiveAgentSessionRegistry> active_sessions,
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directory_sandbox,
    std::shared_ptr<common_skills::CommonSkillsService> common_skills_service, std::shared_ptr<logging::MainLog> log,
    core::ThreadStart start_thread)
    : agent_client_factory_(std::move(agent_client_factory)), active_sessions_(std::move(active_sessions)),
      shared_directory_sandbox_(std::move(shared_directory_sandbox)),
      common_skills_service_(std::move(common_skills_service)),
      log_(logging::require_log(std::move(log), "DefaultMeetingFormationService")),
      formation_attempts_(std::move(start_thread))
{
}

void DefaultMeetingFormationService::snapshot_common_skills(std::string_view meeting_id)
{
    // Taken for its effect on the skills service; the answer itself is not needed here.
    core::discard(common_skills_service_->list_meeting_common_skills(std::string(meeting_id)));
}

// Shared by new and resumed meetings. Either both the skills snapshot and the sandbox are in place
// on return, or neither is, so a caller must not need a cancel after an error.
core::Result<void, AgentClientError>
DefaultMeetingFormationService::begin_with(std::string_view meeting_id,
                                           const std::optional<std::vector<std::string>>& directories)
{
    snapshot_common_skills(meeting_id);
    auto begun = shared_directory_sandbox_->begin_meeting(meeting_id, directories);
    if (!begun) {
        // The snapshot was taken before the sandbox refused, so it is dropped here; otherwise it
        // would remain for a meeting that never began.
        common_skills_service_->clear_meeting_common_skills(meeting_id);
        // The display text is read before the error is moved into the cause, as the constructor
        // call is sequenced before the arguments of caused_by.
        return std::unexpected(AgentClientError(AgentClientErrorCode::UnavailableRuntime, begun.error().display())
                                   .caused_by(std::move(begun.error())));
    }
    return {};
}

// A new meeting passes no directory list, which is different from passing an empty one, as a
// resumed meeting can.
core::Result<void, AgentClientError> DefaultMeetingFormationService::begin_meeting(std::string_view meeting_id)
{
    return begin_with(meeting_id, std::nullopt);
}

core::Result<void, AgentClientError>
DefaultMeetingFormationService::begin_resumed_meeting(std::string_view meeting_id,
                                                      const std::vector<std::string>& directories)
{
    return begin_with(meeting_id, directories);
}

// Undoes both halves of a successful begin. It touches neither attempts nor sessions, so it suits
// only a meeting whose preparation has not started; abandon_meeting covers the rest.
void DefaultMeetingFormationService::cancel_meeting_start(std::string_view meeting_id)
{
    common_skills_service_->clear_meeting_common_skills(meeting_id);
    shared_directory_sandbox_->finish_meeting(meeting_id);
}

core::Result<std::vector<std::string>, AgentClientError>
DefaultMeetingFormationService::shared_directories_for_meeting(std::string_view meeting_id)
{
    return shared_directory_sandbox_->meeting_directories(meeting_id);
}

// A failure becomes UnavailableRuntime, which mark_member_failed later records on the member as
// InstallationFailed.
core::Result<std::vector<agent_client::CommonSkill>, AgentClientError>
DefaultMeetingFormationService::meeting_common_skills(std::string_view meeting_id)
{
    auto skills = common_skills_service_->common_skills_for_meeting(meeting_id);
    if (!skills)
        return std::unexpected(AgentClientError(AgentClientErrorCode::UnavailableRuntime,
                                                "Common skills unavailable: " + domain::debug_string(skills.error())));
    std::vector<agent_client::CommonSkill> out;
    out.reserve(skills->size());
    // The skills are a local result, so their names and contents are moved out instead of copied.
    for (auto& skill : *skills)
        out.push_back(agent_client::CommonSkill{std::move(skill.name), std::move(skill.content)});
    return out;
}

core::Result<domain::MeetingMember, AgentClientError>
DefaultMeetingFormationService::prepare(const domain::Meeting& meeting, const domain::MeetingMember& member,
                                        std::vector<domain::MeetingRecallEntry> recall_entries, std::stop_token stop)
{
    // Checked before a client is created, so an invalid configuration costs nothing to refuse.
    if (!has_valid_model_configuration(member))
        return std::unexpected(AgentClientError(AgentClientErrorCode::ModelSelectionFailure,
                                                std::string(kInvalidMemberModelConfigurationMessage)));
    // TRY returns the skills error from this function, still before a client exists.
    auto options = agent_client::CreateAgentClientOptions{}
                       .with_interaction_context(interaction_context(meeting.id, member))
                       .with_shared_directories(as_paths(shared_directory_sandbox_->meeting_directories(meeting.id)))
                       .with_common_skills(TRY(meeting_common_skills(meeting.id)));
    const auto& agent_type = member.agent_member.agent_type;
    // For example, an ApiKey member of the OpenAi provider takes the plain create, while an ApiKey
    // member of another provider takes the stored key. Other sign-in methods always take the plain
    // create.
    auto client = uses_stored_api_key(member.agent_member)
        ? TRY(agent_client_factory_->create_with_stored_api_key(agent_type, std::move(options)))
        : TRY(agent_client_factory_->create(agent_type, std::move(options)));
    // The client is registered before the session work begins, so abandon_meeting can reach a
    // preparation that is still running. Registering it later would leave a gap in which the
    // cancel misses it.
    formation_attempts_.begin(meeting.id, member.id, client);
    // The prompt is built from the members of the meeting passed in, so the caller's copy should
    // already include this member, as it does in add_member.
    auto initial_prompt = domain::build_meeting_member_initial_prompt(
        domain::MeetingMemberInitialPromptInput{meeting.id, member, meeting.members, meeting.subject});
    return agents::prepare_agent_session(agents::AgentSessionPreparation{
        std::move(client), std::move(recall_entries), std::move(initial_prompt), meeting, member, formation_attempts_,
        *active_sessions_, *log_, std::move(stop)});
}

core::Result<domain::MeetingMember, AgentClientError>
DefaultMeetingFormationService::prepare_member(const domain::Meeting& meeting, const domain::MeetingMember& member,
                                               std::stop_token stop)
{
    return prepare(meeting, member, {}, std::move(stop));
}

// Differs from prepare_member only in the recall entries, which are empty there.
core::Result<domain::MeetingMember, AgentClientError> DefaultMeetingFormationService::prepare_member_with_recall(
    const domain::Meeting& meeting, const domain::MeetingMember& member,
    std::vector<domain::MeetingRecallEntry> recall_entries, std::stop_token stop)
{
    return prepare(meeting, member, std::move(recall_entries), std::move(stop));
}

// A member without a session counts as released. The record passed in is const and keeps its id,
// so the caller has to clear its own copy.
core::Result<void, AgentClientError> DefaultMeetingFormationService::release_member(const domain::MeetingMember& member)
{
    if (!member.agent_session_id)
        return {};
    TRY(active_sessions_->release(*member.agent_session_id));
    return {};
}

// Sessions are found through the ids in the meeting passed in, so it must be a current copy: a
// session missing from it is not released here. Returns the ids of the members that could not be
// stopped or released.
std::vector<std::string> DefaultMeetingFormationService::abandon_meeting(const domain::Meeting& meeting)
{
    // Attempts are cancelled first, then the sessions already recorded are released. One failed
    // release does not stop the loop.
    auto failed = formation_attempts_.cancel_meeting(meeting.id);
    for (const auto& member : meeting.members)
        if (member.agent_session_id && !release_member(member))
            failed.push_back(member.id);
    // A member can fail both ways. With m2 from the cancel and m1 and m2 from the releases, the
    // list m2, m1, m2 sorts to m1, m2, m2 and ends as m1, m2. The sort is required because unique
    // drops only neighbouring duplicates.
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    // The sandbox and the skills are given up even when some members failed, and only after the
    // sessions that used them were dealt with.
    shared_directory_sandbox_->finish_meeting(meeting.id);
    common_skills_service_->clear_meeting_common_skills(meeting.id);
    return failed;
}

}  // namespace talvaro::meeting_formation
