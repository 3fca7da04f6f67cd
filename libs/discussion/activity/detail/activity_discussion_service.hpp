#pragma once

// A discussion service that reports the activity of every delivery it makes into one router
// call's activity scope, numbering each member's records from 1.

#include "core/task_runner.hpp"
#include "discussion/activity/activity_scope.hpp"
#include "discussion/activity/detail/activity_context.hpp"
#include "discussion/discussion_service.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace talvaro::discussion {

class ActivityDiscussionService final : public DiscussionService {
public:
    // Forwarders and failure reports run as detached tasks of `tasks`.
    ActivityDiscussionService(std::string response_id, std::shared_ptr<ActivityScope> scope,
                              std::shared_ptr<DiscussionService> inner, std::shared_ptr<core::TaskRunner> tasks);

    core::Result<HostMessageDelivery, agent_client::AgentClientError>
    send_host_message(const domain::MeetingMember& member, std::string message) override;
    core::Result<agent_client::ReplyStream, agent_client::AgentClientError>
    send_message(const domain::MeetingMember& member, std::string message, std::stop_token token = {}) override;
    // No activity: a notification's response is never watched.
    core::Result<agent_client::ReplyStream, agent_client::AgentClientError>
    send_notification(const domain::MeetingMember& member, std::string message, std::stop_token token = {}) override;
    core::Result<DeliveryOperation, agent_client::AgentClientError>
    send_message_operation(const domain::MeetingMember& member, std::string message,
                           std::stop_token token = {}) override;
    // No activity either.
    core::Result<DeliveryOperation, agent_client::AgentClientError>
    send_notification_operation(const domain::MeetingMember& member, std::string message,
                                std::stop_token token = {}) override;
    core::Result<QueuedMessage, agent_client::AgentClientError> queue_notification(const domain::MeetingMember& member,
                                                                                   std::string message) override;
    core::Result<void, agent_client::AgentClientError> interrupt(const domain::MeetingMember& member) override;

    // Registers with the scope; the member's counter is shared by all its contexts here.
    ActivityContext context(const domain::MeetingMember& member);

private:
    std::string response_id_;
    std::shared_ptr<ActivityScope> scope_;
    std::shared_ptr<DiscussionService> inner_;
    std::shared_ptr<core::TaskRunner> tasks_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ActivityCounter>> counters_;
};

namespace activity_discussion_service {

// For a message refused outright: "started", then "interrupted" (Cancelled) or "failed".
void report_failure(const ActivityContext& context, const agent_client::AgentClientError& error,
                    std::stop_token token = {});

}  // namespace activity_discussion_service
}  // namespace talvaro::discussion
