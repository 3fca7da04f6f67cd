#pragma once

// The commands with which the Host leads a running meeting: send_to_all, assign_floor and
// interrupt_member. Each takes a shared activity of the meeting first, records what the recall and
// the meeting persistence must know, reads the router's streams to their end and emits their items.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/meeting_operations.hpp"
#include "commands/meeting_recall.hpp"
#include "core/result.hpp"
#include "discussion/discussion_delivery.hpp"
#include "discussion/discussion_router.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::commands {

inline constexpr std::string_view kDiscussionUnavailable = "Discussion is unavailable.";

struct DiscussionCommandState {
    std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall;
    std::shared_ptr<discussion::DiscussionRouter> router;  // none: the discussion could not be built
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence;

    // Records the text the members are sent (the content with its attachment block) as the Host's
    // recall entry, and gives it.
    std::string record_host_recall(std::string_view meeting_id, std::string_view content,
                                   const std::vector<std::string>& attachment_names) const;
};

// The content, then an empty line and the "Files attached to this host message:" block when there
// are attachment names; the block alone for an empty content.
std::string host_message_text(std::string_view content, const std::vector<std::string>& attachment_names);

// The meeting's member with that id, or "Unknown member: " and the id (also for an unknown meeting).
core::Result<domain::MeetingMember, MeetingActivityError>
find_member(discussion::DiscussionRouter& router, std::string_view meeting_id, std::string_view member_id);

// What the reading of one command's streams hands its items to.
struct StreamTargets {
    std::string meeting_id;
    std::optional<std::string> response_id;  // none for a floor assignment
    MeetingRecallCollector& collector;
    meeting_transcript_persistence::ActiveMeetingPersistence* persistence;  // may be null
    const EventEmitter& events;
    logging::MainLog& log;
};

// Reads a reply stream to its end. Each member reply gets one fresh version-4 UUID as its reply
// id; after a failure (other than a busy session) the member's later reply chunks are dropped.
// Each item is handled completely, its persistence call included, before the next is read.
void drain_stream(discussion::RouterReplyStream stream, const StreamTargets& targets);
// Reads the reply and activity streams side by side until both have ended (or `stop` is
// requested): at each wake-up the ready reply items first, then the ready activity items.
void drain_operation(discussion::RouterActivityDelivery delivery, const StreamTargets& targets, std::stop_token stop);

// send_to_all, assign_floor, interrupt_member.
void bind_discussion_commands(CommandDispatcher& dispatcher, std::shared_ptr<const DiscussionCommandState> state,
                              std::shared_ptr<MeetingOperations> operations, EventEmitter events,
                              std::shared_ptr<logging::MainLog> log);

}  // namespace talvaro::commands
