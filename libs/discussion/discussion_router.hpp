#pragma once

// The failure item of every discussion stream and its making from an agent-client error, and the
// router through which a running meeting is led: one member, all members in a round, or the floor
// given to one member.

#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_stream.hpp"
#include "core/result.hpp"
#include "discussion/activity/discussion_activity.hpp"
#include "discussion/discussion_payload.hpp"
#include "domain/meeting/meeting.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::discussion {

// The kinds of failure a discussion stream reports, one for each agent-client error kind.
enum class DiscussionErrorCode {
    UnavailableRuntime,
    AuthRequired,
    MisconfiguredProxy,
    SessionBusy,
    StreamFailure,
    ModelSelectionFailure,
    UnsupportedCapability,
    Cancelled,
};

// The code's word on the wire ("session-busy", "cancelled", ...).
std::string_view to_string(DiscussionErrorCode code) noexcept;

class DiscussionError {
public:
    DiscussionError(DiscussionErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

    DiscussionErrorCode code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // The message alone, without the code.
    const std::string& display() const noexcept { return message_; }
    // The member whose delivery within a round or a broadcast failed.
    const std::optional<std::string>& member_id() const noexcept { return member_id_; }
    DiscussionError with_member_id(std::string member_id) &&
    {
        member_id_ = std::move(member_id);
        return std::move(*this);
    }

    friend bool operator==(const DiscussionError&, const DiscussionError&) = default;

private:
    DiscussionErrorCode code_;
    std::string message_;
    std::optional<std::string> member_id_;
};

// The code by the agent-client error's code (SessionBusy for Busy), its message unchanged.
DiscussionError discussion_error(agent_client::AgentClientError error);

using RouterReplyItem = core::Result<DiscussionChunk, DiscussionError>;

namespace discussion_delivery {
template <class Activity>
struct RouterDelivery;
}
using RouterActivityDelivery = discussion_delivery::RouterDelivery<DiscussionActivity>;
// Lazy and owned by its consumer: nothing is sent before the first next(); dropping it stops
// whatever it waits for.
using RouterReplyStream = agent_client::AgentStream<RouterReplyItem>;

class DiscussionRouter {
public:
    virtual ~DiscussionRouter() = default;

    // The prompt is already built; no meeting check is made.
    virtual RouterReplyStream send_message(domain::MeetingMember member, std::string message) = 0;
    // The meeting is copied now; the round sees no later change of it.
    virtual RouterReplyStream message_to_all(std::string_view meeting_id, std::string message) = 0;
    // Of `member` only the id is used. The meeting is copied now.
    virtual RouterReplyStream floor_assignment(std::string_view meeting_id, const domain::MeetingMember& member) = 0;
    // The reply and the member's activity records, numbered from 1 within this call.
    virtual RouterActivityDelivery send_message_with_activity(domain::MeetingMember member, std::string message,
                                                              std::string response_id) = 0;
    // A round with every member's activity; the round sees the meeting as it was counted.
    virtual RouterActivityDelivery message_to_all_with_activity(std::string_view meeting_id, std::string message,
                                                                std::string response_id) = 0;
    virtual core::Result<void, DiscussionError> interrupt(const domain::MeetingMember& member) = 0;
    virtual std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) = 0;
};

}  // namespace talvaro::discussion
