/*
 * The interface through which a running meeting is recorded. The mapping that create_meeting may
 * answer is the type attach_meeting takes with the live meeting id; a member who joins later has
 * its own resolve and attach calls. The record calls return nothing, so a failed write cannot be
 * told from the call itself; error listeners and get_state are the other channels offered.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

using PersistenceErrorListener = std::function<void(const ActiveMeetingPersistenceError&)>;

// Records the live meeting as it runs. Callable from any thread; calls block until done.
class ActiveMeetingPersistence {
public:
    virtual ~ActiveMeetingPersistence() = default;

    // There are three outcomes: an error, success without a mapping, and a mapping. A caller has
    // to check the result before the optional inside it.
    virtual core::Result<std::optional<CreatedMeetingPersistenceMapping>, PersistenceError>
    create_meeting(const domain::Meeting& meeting, const std::vector<std::string>& shared_directories) = 0;
    // The stored id of a member joining a running meeting, when the meeting is stored.
    virtual core::Result<std::optional<std::int64_t>, PersistenceError>
    resolve_added_meeting_member(const domain::MeetingMember& member) = 0;
    virtual void attach_added_meeting_member(const AddedMeetingMemberAttachment& attachment) = 0;
    virtual void attach_meeting(std::string_view meeting_id, const CreatedMeetingPersistenceMapping& mapping) = 0;
    virtual core::Result<void, PersistenceError> leave_meeting(const domain::Meeting& meeting) = 0;
    // The Host's message as typed, without the attachment block. Times are RFC 3339 texts.
    virtual void record_host_message(std::string_view meeting_id, std::string_view content,
                                     std::string_view created_at) = 0;
    virtual void record_reply_chunk(std::string_view meeting_id, const VisibleReplyChunk& chunk,
                                    std::string_view recorded_at) = 0;
    virtual void record_reply_failure(std::string_view meeting_id, std::string_view reply_id,
                                      std::string_view member_id, std::string_view failed_at) = 0;
    // Takes the whole member and no meeting id, unlike the message and reply calls. The note may
    // be absent.
    virtual void record_interrupt(const domain::MeetingMember& member, std::string_view interrupted_at,
                                  std::optional<std::string_view> note) = 0;
    virtual void record_member_failure(const MemberFailure& failure) = 0;
    virtual void record_permission_outcome(const PermissionOutcome& outcome) = 0;
    virtual ActiveMeetingPersistenceState get_state(std::string_view meeting_id) = 0;
    // The returned id is what remove_persistence_error_listener takes, so a caller that wants to
    // unsubscribe has to keep it.
    virtual std::uint64_t on_persistence_error(PersistenceErrorListener listener) = 0;
    virtual void remove_persistence_error_listener(std::uint64_t listener_id) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
