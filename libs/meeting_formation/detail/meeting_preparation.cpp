/*
 * Runs member preparations against the formation service and writes their outcomes into the cached
 * meeting. A new meeting enters through prepare_meeting_members, which fans out to prepare_member,
 * while a rejoin enters through prepare_member_with_recall on the caller's own thread. Prepared,
 * failed and never started members all end in record_outcome. The meeting passed in is a snapshot
 * that supplies ids and the work to do; whether an outcome still counts is decided by the cached
 * meeting, which a close may have changed in the meantime.
 */
#include "meeting_formation/detail/meeting_preparation.hpp"

#include "core/result.hpp"
#include "meeting_formation/detail/default_meeting_formation_members.hpp"

#include <optional>
#include <system_error>
#include <thread>

namespace talvaro::meeting_formation {

namespace {

using PreparationResult = core::Result<domain::MeetingMember, agent_client::AgentClientError>;

// A meeting missing from the cache counts as not closed. The answer can be outdated as soon as the
// lock is released, so record_outcome tests the status again before it writes.
bool meeting_closed(domain::MeetingCache& cache, const std::string& meeting_id)
{
    return cache.with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(meeting_id);
        return found != meetings.end() && found->second.status == domain::MeetingStatus::Closed;
    });
}

// The outcome of one preparation written into the cached member; nothing once the meeting is
// closed (a prepared session is then released at once) or gone.
void record_outcome(const domain::Meeting& meeting, std::size_t index, PreparationResult prepared,
                    FormationInstant member_start, const PreparationHandles& handles)
{
    auto& cache = *handles.meeting_cache;
    if (meeting_closed(cache, meeting.id)) {
        if (prepared)
            core::discard(handles.formation_service->release_member(*prepared));  // the close already reported
        return;
    }
    // Both variables carry results out of the locked block, so that the release and the listener
    // call below run without the cache's lock.
    std::optional<domain::MeetingMemberStatusPayload> payload;
    bool closed_meanwhile = false;
    cache.with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(meeting.id);
        if (found == meetings.end() || index >= found->second.members.size())
            return;
        // A close can land between the first check and this lock. Writing the outcome now would
        // show a joined member in a closed meeting, so the session is handed back instead.
        if (found->second.status == domain::MeetingStatus::Closed) {
            closed_meanwhile = true;
            return;
        }
        auto& member = found->second.members[index];
        if (prepared) {
            mark_member_prepared(member, *prepared);
            log_member_prepared(*handles.log, member, member_start);
        } else {
            mark_member_failed(member, prepared.error());
            log_member_preparation_failed(*handles.log, member, member_start);
        }
        // Set only when a member was updated; a missing meeting or an index past its members
        // leaves it empty and the listener is not called.
        payload = status_payload(member);
    });
    if (closed_meanwhile) {
        if (prepared)
            core::discard(handles.formation_service->release_member(*prepared));  // the close already reported
        return;
    }
    if (payload && handles.listener)
        (*handles.listener)(*payload);
}

// A member whose preparation never got a thread fails like one whose agent could not be reached.
void fail_unstarted_member(const domain::Meeting& meeting, std::size_t index, const std::error_code& error,
                           const PreparationHandles& handles)
{
    const auto member_start = mark_member_preparation_start(*handles.log, meeting.members.at(index));
    record_outcome(meeting, index,
                   std::unexpected(agent_client::AgentClientError::local(
                       agent_client::AgentClientErrorCode::StreamFailure, error.message())),
                   member_start, handles);
}

}  // namespace

void prepare_member(const domain::Meeting& meeting, std::size_t index, const PreparationHandles& handles,
                    std::stop_token stop)
{
    const auto member = meeting.members.at(index);
    const auto member_start = mark_member_preparation_start(*handles.log, member);
    auto prepared = handles.formation_service->prepare_member(meeting, member, std::move(stop));
    record_outcome(meeting, index, std::move(prepared), member_start, handles);
}

void prepare_meeting_members(const domain::Meeting& meeting, const PreparationHandles& handles,
                             FormationInstant formation_start, std::stop_token stop)
{
    {
        // The inner scope is what joins the threads: the vector's destructor waits for each one,
        // so the status below is computed after the outcomes are recorded. The join also keeps
        // `handles`, captured by reference, valid for as long as a thread uses it.
        std::vector<std::jthread> members;
        members.reserve(meeting.members.size());
        for (std::size_t i = 0; i < meeting.members.size(); ++i) {
            // The thread's own stop token is ignored on purpose of the scope above: a jthread's
            // destructor requests a stop before it joins, and passing that token on would cancel
            // preparations still running. They watch the caller's `stop` instead.
            auto started = handles.start_thread("member-prepare", [&handles, stop, i, copy = meeting](std::stop_token) {
                prepare_member(copy, i, handles, stop);
            });
            if (started)
                members.push_back(std::move(*started));
            else
                fail_unstarted_member(meeting, i, started.error(), handles);
        }
    }
    // Computed from the cached members, since `meeting` still holds the statuses it was passed
    // with. With one member joined and two failed the meeting becomes Active. A closed meeting is
    // left alone, or this write would reopen it.
    handles.meeting_cache->with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        auto found = meetings.find(meeting.id);
        if (found == meetings.end() || found->second.status == domain::MeetingStatus::Closed)
            return;
        found->second.status = meeting_status_from_members(found->second);
        log_formation_complete(*handles.log, found->second, formation_start);
    });
}

// Blocks until the preparation returns and updates the member alone; the meeting's own status is
// left for the caller to recompute, as rejoined_status does.
void prepare_member_with_recall(const domain::Meeting& meeting, std::size_t index,
                                std::vector<domain::MeetingRecallEntry> recall_entries,
                                const PreparationHandles& handles, std::stop_token stop)
{
    const auto member = meeting.members.at(index);
    const auto member_start = mark_member_preparation_start(*handles.log, member);
    auto prepared = handles.formation_service->prepare_member_with_recall(meeting, member, std::move(recall_entries),
                                                                          std::move(stop));
    record_outcome(meeting, index, std::move(prepared), member_start, handles);
}

}  // namespace talvaro::meeting_formation
