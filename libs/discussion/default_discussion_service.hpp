/*
 * Declares the service that sends messages to the agent sessions of meeting members. Its sends
 * share one queue, which keeps a line per session id, and look the client up in a registry at the
 * time of the call. Operations that return a Result report a missing session as an error instead
 * of waiting for one to appear.
 */
#pragma once

#include "agents/active_agent_session_registry.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/discussion_service.hpp"
#include "discussion/session_message_queue.hpp"
#include "logging/main_log.hpp"

#include <memory>
#include <string_view>

namespace talvaro::discussion {

class DefaultDiscussionService final : public DiscussionService {
public:
    // Detached delivery tasks run on `tasks`.
    DefaultDiscussionService(std::shared_ptr<agents::ActiveAgentSessionRegistry> registry,
                             std::shared_ptr<core::TaskRunner> tasks, std::shared_ptr<logging::MainLog> log);

    // Returns once the message is reserved and its task handed to the runner; the start, the reply
    // and the outcome follow through the returned receivers.
    core::Result<HostMessageDelivery, agent_client::AgentClientError>
    send_host_message(const domain::MeetingMember& member, std::string message) override;
    core::Result<agent_client::ReplyStream, agent_client::AgentClientError>
    send_message(const domain::MeetingMember& member, std::string message, std::stop_token token = {}) override;
    core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, agent_client::AgentClientError>
    send_message_with_activity(const domain::MeetingMember& member, std::string message,
                               std::stop_token token = {}) override;
    core::Result<DeliveryOperation, agent_client::AgentClientError>
    send_message_operation(const domain::MeetingMember& member, std::string message,
                           std::stop_token token = {}) override;
    // Only takes a place in line; nothing is sent until the caller delivers the returned message.
    core::Result<QueuedMessage, agent_client::AgentClientError> queue_notification(const domain::MeetingMember& member,
                                                                                   std::string message) override;
    core::Result<void, agent_client::AgentClientError> interrupt(const domain::MeetingMember& member) override;

    // The reference is valid only as long as this service lives.
    const SessionMessageQueue& queue() const noexcept { return queue_; }

private:
    // Holding the client by shared pointer keeps it alive for a delivery even if the registry
    // drops the session meanwhile.
    struct Session {
        std::string id;
        std::shared_ptr<agent_client::AgentClient> client;
    };
    core::Result<Session, agent_client::AgentClientError> session_of(const domain::MeetingMember& member) const;
    // In line, a watched message or not: the decorator above tells them apart.
    core::Result<QueuedMessage, agent_client::AgentClientError> queue_message(const domain::MeetingMember& member,
                                                                              std::string message);

    std::shared_ptr<agents::ActiveAgentSessionRegistry> registry_;
    DeliveryContext context_;
    // Owned by value, so the order of messages holds among the sends of this one service; a second
    // service over the same registry would keep its own lines.
    SessionMessageQueue queue_;
};

// "discussion:message:queued" with the priority "host" or "broadcast"; nothing when not queued.
void log_queued(logging::MainLog& log, std::string_view session_id, bool host, bool queued);

}  // namespace talvaro::discussion
