/*
 * Creates meetings, adds and releases their members, and keeps the shared meeting cache in step
 * with the formation service. Creating a meeting resolves the model configurations, builds a
 * shell, begins the meeting in the service, records it, caches it, and only then hands member
 * preparation to a background task, so the caller gets the shell back first. Adding a member
 * prepares it on the calling thread instead. A step that fails after the service has begun the
 * meeting cancels that start before the error is returned. Cache edits run inside with_meetings
 * callbacks; service calls stay outside them.
 */
#include "meeting_formation/default_meeting_formation_router.hpp"

#include "meeting_formation/detail/default_meeting_formation_members.hpp"
#include "meeting_formation/detail/formation_timing_logger.hpp"
#include "meeting_formation/detail/meeting_preparation.hpp"
#include "meeting_formation/detail/meeting_shell.hpp"
#include "meeting_formation/detail/model_configuration_selection_resolution.hpp"

namespace talvaro::meeting_formation {

namespace {

std::unexpected<MeetingFormationError> fail(MeetingFormationError error)
{
    return std::unexpected(std::move(error));
}

}  // namespace

// Only the persistence pointer is tested for null before use. The service, the cache and the task
// runner are dereferenced without a check, so they must be set.
DefaultMeetingFormationRouter::DefaultMeetingFormationRouter(
    std::shared_ptr<MeetingFormationService> formation_service, std::shared_ptr<domain::MeetingCache> meeting_cache,
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> active_meeting_persistence,
    std::shared_ptr<core::TaskRunner> tasks, std::shared_ptr<logging::MainLog> log, core::ThreadStart start_thread)
    : formation_service_(std::move(formation_service)), meeting_cache_(std::move(meeting_cache)),
      active_meeting_persistence_(std::move(active_meeting_persistence)), tasks_(std::move(tasks)),
      log_(logging::require_log(std::move(log), "DefaultMeetingFormationRouter")),
      start_thread_(std::move(start_thread))
{
}

core::Result<domain::Meeting, MeetingFormationError> DefaultMeetingFormationRouter::create_meeting(
    std::optional<std::string> subject, std::vector<domain::AgentMember> members,
    std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>> selections,
    std::shared_ptr<const MemberStatusListener> member_status_listener)
{
    // Both steps that depend on the caller's input come first: nothing has been begun yet, so
    // their errors return with nothing to undo.
    auto configurations = resolve_model_configuration_selections(members, selections);
    if (!configurations)
        return fail(std::move(configurations.error()));
    auto shell = create_meeting_shell(std::move(subject), members, *configurations);
    if (!shell)
        return fail(std::move(shell.error()));
    auto meeting = std::move(*shell);

    // A failed begin has already dropped its own skills snapshot in the service, so no cancel
    // follows here. From the next step on, each error path has to call cancel_meeting_start.
    if (auto begun = formation_service_->begin_meeting(meeting.id); !begun)
        return fail(MeetingFormationError::session(std::move(begun.error())));
    auto directories = formation_service_->shared_directories_for_meeting(meeting.id);
    if (!directories) {
        formation_service_->cancel_meeting_start(meeting.id);
        return fail(MeetingFormationError::session(std::move(directories.error())));
    }
    // Recording comes before caching, so a meeting that could not be recorded is never visible in
    // the cache. Without a persistence object the meeting lives in the cache alone.
    if (active_meeting_persistence_) {
        auto recorded = active_meeting_persistence_->create_meeting(meeting, *directories);
        if (!recorded) {
            formation_service_->cancel_meeting_start(meeting.id);
            return fail(MeetingFormationError::persistence(std::move(recorded.error())));
        }
    }
    // The meeting must be cached before the task is spawned, because the preparation is handed
    // this cache and may start at once.
    meeting_cache_->with_meetings(
        [&](domain::MeetingCache::Meetings& meetings) { meetings.insert_or_assign(meeting.id, meeting); });

    // The clock starts here, so the elapsed times logged for the formation leave out the begin and
    // the recording above.
    const auto formation_start = mark_formation_start(*log_, meeting);
    PreparationHandles handles{formation_service_, meeting_cache_, std::move(member_status_listener), log_,
                               start_thread_};
    // The task captures the meeting and the handles by value and does not capture this object, so
    // it can outlive both this call and the router.
    const bool started = tasks_->spawn("meeting-prepare",
                                       [meeting, handles = std::move(handles), formation_start](std::stop_token stop) {
                                           prepare_meeting_members(meeting, handles, formation_start, std::move(stop));
                                       });
    if (!started) {
        log_->warn("formation:createMeeting:prepare:not-started",
                   {{"subsystem", "formation"}, {"meetingId", meeting.id}});
        // Nobody was given this meeting, and without its preparation it would stay forming for good.
        meeting_cache_->with_meetings([&](domain::MeetingCache::Meetings& meetings) { meetings.erase(meeting.id); });
        formation_service_->cancel_meeting_start(meeting.id);
        return fail(
            MeetingFormationError(std::string(kPreparationRefusedMessage), MeetingFormationErrorKind::ShuttingDown));
    }
    // The returned meeting is a separate value: what the preparation changes later does not show
    // in it, and a caller reads the current state through get_meeting.
    log_formation_shell_returned(*log_, meeting, formation_start);
    return meeting;
}

core::Result<domain::MeetingMember, MeetingFormationError>
DefaultMeetingFormationRouter::add_member(std::string_view meeting_id, domain::AgentMember agent_member,
                                          std::optional<domain::SupportedModelConfigurations> selection)
{
    // A return inside the callback leaves only the callback, so the outcome is carried out in
    // these two. On each path exactly one of them is set, which is why added can be dereferenced
    // once error is ruled out.
    std::optional<MeetingFormationError> error;
    std::optional<std::pair<domain::Meeting, domain::MeetingMember>> added;
    meeting_cache_->with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(std::string(meeting_id));
        if (found == meetings.end()) {
            error = MeetingFormationError("Meeting not found: " + std::string(meeting_id),
                                          MeetingFormationErrorKind::MeetingNotFound);
            return;
        }
        auto member = create_added_meeting_member(found->second, agent_member, selection);
        if (!member) {
            error = std::move(member.error());
            return;
        }
        // The member joins the cached meeting before the copy is taken, so the meeting passed to
        // the preparation already lists it among its members. Working on copies also means no
        // reference into the cache is used after the callback ends.
        found->second.members.push_back(*member);
        added.emplace(found->second, std::move(*member));
    });
    if (error)
        return std::unexpected(std::move(*error));

    auto& [meeting, member] = *added;
    // An empty stop token can never request a stop, so this preparation cannot be cancelled
    // through it.
    auto prepared = formation_service_->prepare_member(meeting, member, {});
    // A failed preparation is not an error of this call: the caller receives the member marked as
    // failed, and the same record goes into the cache. Only an unknown meeting or a missing
    // configuration returns an error.
    auto result = member;
    if (prepared)
        result = std::move(*prepared);
    else
        mark_member_failed(result, prepared.error());

    // The meeting is looked up again because it may have been closed or removed while the member
    // was being prepared.
    const bool closed = meeting_cache_->with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(meeting.id);
        if (found == meetings.end())
            return false;
        // The close has already released what the meeting held; a session that arrives after it
        // is released here, and the meeting stays as the close left it.
        if (found->second.status == domain::MeetingStatus::Closed)
            return true;
        for (auto& cached : found->second.members)
            if (cached.id == result.id)
                cached = result;
        return false;
    });
    // A member whose preparation failed may have no session, and then there is nothing to release.
    // The id is cleared so the caller does not hold a session that was given back.
    if (closed && result.agent_session_id) {
        core::discard(formation_service_->release_member(result));  // the close already reported
        result.agent_session_id.reset();
    }
    return result;
}

core::Result<void, MeetingFormationError>
DefaultMeetingFormationRouter::release_member(const domain::MeetingMember& member)
{
    // The session is released before the cache is touched. If the release fails, the cached member
    // keeps its session id and the release can be tried again.
    if (auto released = formation_service_->release_member(member); !released)
        return fail(MeetingFormationError::session(std::move(released.error())));
    meeting_cache_->with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(member.meeting_id);
        // A meeting that is no longer cached is not an error, since the session itself has been
        // released by now.
        if (found == meetings.end())
            return;
        for (auto& cached : found->second.members)
            if (cached.id == member.id)
                cached.agent_session_id.reset();
    });
    return {};
}

// Answers from the cache alone; persistence is not consulted for a meeting that is not there.
std::optional<domain::Meeting> DefaultMeetingFormationRouter::get_meeting(std::string_view meeting_id)
{
    return meeting_cache_->get(meeting_id);
}

}  // namespace talvaro::meeting_formation
