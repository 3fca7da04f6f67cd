#pragma once

// The layer between the router, which decides who is addressed, and the members' agent sessions:
// messages are put in line in the member's session queue, delivered when their turn comes, and
// handed back as streams. Dropping a stream is meaningful: a dropped activity stream means the
// activity is no longer watched, a dropped reply stream that the reply is no longer read.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/host_operation.hpp"
#include "discussion/operation_execution.hpp"
#include "discussion/session_message_queue.hpp"
#include "domain/meeting/meeting.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace talvaro::discussion {

struct HostMessageDelivery {
    // Fires when the turn has been taken, before the prompt is sent; closes unfired when the
    // message fails before its turn.
    std::optional<StartReceiver> started;
    // On a failure, the error is its only item.
    ReplyReceiver reply;
    ObservedActivity activity;
    agent_client::OperationOutcome outcome;
    bool queued = false;
};

// A message in its member's line whose turn has not come yet. Its turn is selectable, so that one
// thread can wait for the turns of several messages at once (the sends of a broadcast). Dropping
// it gives up the place in line.
class QueuedMessage {
public:
    QueuedMessage(QueueTicket ticket, std::shared_ptr<agent_client::AgentClient> client, std::string message,
                  DeliveryContext context);

    // Ready once the turn was granted or refused.
    const core::OneshotReceiver<QueueGrant>& turn() const noexcept { return ticket_.grant_signal(); }
    // Takes the turn, waiting for it unless turn() is ready, and begins the delivery: as
    // DiscussionService::send_message_operation from there on.
    core::Result<DeliveryOperation, agent_client::AgentClientError> deliver(std::stop_token token = {}) &&;

private:
    QueueTicket ticket_;
    std::shared_ptr<agent_client::AgentClient> client_;
    std::string message_;
    DeliveryContext context_;
    std::chrono::steady_clock::time_point queued_at_;
};

class DiscussionService {
public:
    virtual ~DiscussionService() = default;

    // Returns at once, before the turn; later failures reach the caller only through the streams.
    virtual core::Result<HostMessageDelivery, agent_client::AgentClientError>
    send_host_message(const domain::MeetingMember& member, std::string message) = 0;
    virtual core::Result<agent_client::ReplyStream, agent_client::AgentClientError>
    send_message(const domain::MeetingMember& member, std::string message, std::stop_token token = {}) = 0;
    virtual core::Result<agent_client::ReplyStream, agent_client::AgentClientError>
    send_notification(const domain::MeetingMember& member, std::string message, std::stop_token token = {})
    {
        return send_message(member, std::move(message), std::move(token));
    }
    virtual core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>,
                         agent_client::AgentClientError>
    send_message_with_activity(const domain::MeetingMember& member, std::string message, std::stop_token token = {})
    {
        auto reply = TRY(send_message(member, std::move(message), std::move(token)));
        return std::pair{std::move(reply), agent_client::ActivityStream()};
    }
    // Completes once the delivery has begun; every failure up to then is its error. A stop while
    // waiting for the turn releases the place in line.
    virtual core::Result<DeliveryOperation, agent_client::AgentClientError>
    send_message_operation(const domain::MeetingMember& member, std::string message, std::stop_token token = {}) = 0;
    // The same for a message whose response nobody watches: a decorator that reports activity
    // leaves it out.
    virtual core::Result<DeliveryOperation, agent_client::AgentClientError>
    send_notification_operation(const domain::MeetingMember& member, std::string message, std::stop_token token = {})
    {
        return send_message_operation(member, std::move(message), std::move(token));
    }
    // Puts a message whose response nobody watches in line without waiting for its turn; every
    // failure up to then is its error.
    virtual core::Result<QueuedMessage, agent_client::AgentClientError>
    queue_notification(const domain::MeetingMember& member, std::string message) = 0;
    virtual core::Result<void, agent_client::AgentClientError> interrupt(const domain::MeetingMember& member) = 0;
};

}  // namespace talvaro::discussion
