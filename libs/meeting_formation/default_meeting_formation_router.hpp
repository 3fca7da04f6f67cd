/*
 * Declares the router that callers use to form a meeting and change its members. Its two ways of
 * preparing differ in timing: create_meeting returns while its members are still to be prepared,
 * add_member returns once its one member is prepared or marked failed. The collaborators are held
 * as shared pointers, so a background preparation can keep its own hold on the ones it needs.
 */
#pragma once

#include "core/task_runner.hpp"
#include "core/thread_start.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/meeting_formation_router.hpp"
#include "meeting_formation/meeting_formation_service.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"

#include <memory>

namespace talvaro::meeting_formation {

class DefaultMeetingFormationRouter final : public MeetingFormationRouter {
public:
    // The background preparations run on `tasks`, which the application context owns and stops
    // (each preparation then stops its members' clients and returns); `start_thread` starts their
    // members' threads.
    DefaultMeetingFormationRouter(
        std::shared_ptr<MeetingFormationService> formation_service, std::shared_ptr<domain::MeetingCache> meeting_cache,
        std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> active_meeting_persistence,
        std::shared_ptr<core::TaskRunner> tasks, std::shared_ptr<logging::MainLog> log,
        core::ThreadStart start_thread = core::start_thread);

    // When selections is empty, the configurations are still resolved from the members. A refused
    // background task gives an error of kind ShuttingDown.
    core::Result<domain::Meeting, MeetingFormationError>
    create_meeting(std::optional<std::string> subject, std::vector<domain::AgentMember> members,
                   std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>> selections,
                   std::shared_ptr<const MemberStatusListener> member_status_listener) override;
    // Blocks for the whole preparation. Check the returned member's status as well as the result,
    // because a failed preparation still comes back as a value.
    core::Result<domain::MeetingMember, MeetingFormationError>
    add_member(std::string_view meeting_id, domain::AgentMember agent_member,
               std::optional<domain::SupportedModelConfigurations> selection) override;
    core::Result<void, MeetingFormationError> release_member(const domain::MeetingMember& member) override;
    std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) override;

    // Gives out the same cache the router edits, so changes made through it are seen by the
    // router.
    const std::shared_ptr<domain::MeetingCache>& meeting_cache() const { return meeting_cache_; }

private:
    std::shared_ptr<MeetingFormationService> formation_service_;
    std::shared_ptr<domain::MeetingCache> meeting_cache_;
    // May be null, in which case create_meeting records nothing.
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> active_meeting_persistence_;
    std::shared_ptr<core::TaskRunner> tasks_;
    std::shared_ptr<logging::MainLog> log_;
    core::ThreadStart start_thread_;
};

}  // namespace talvaro::meeting_formation
