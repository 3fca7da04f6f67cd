/*
 * Wraps another discussion service so that host messages leave a trail of activity records, while
 * notifications and interrupts go straight to the inner service. A message first gets a context,
 * which joins the member's shared counter to a sender registered with the scope, and is then sent.
 * On success the real activity stream goes to a detached forwarder and the caller holds a
 * substitute; on refusal a detached task reports the failure. The counter map is what concurrent
 * calls share, guarded by the mutex.
 */
#include "discussion/activity/detail/activity_discussion_service.hpp"

#include "discussion/activity/detail/activity_forwarder.hpp"
#include "discussion/detail/detached_task.hpp"

namespace talvaro::discussion {

using agent_client::AgentClientError;

namespace activity_discussion_service {

void report_failure(const ActivityContext& context, const AgentClientError& error, std::stop_token token)
{
    context.emit(activity_update::Started{}, token);
    // The same split as the forwarder makes for a delivery that began: a cancelled message counts
    // as interrupted, any other error as failed.
    if (error.code() == agent_client::AgentClientErrorCode::Cancelled)
        context.emit(activity_update::Interrupted{}, token);
    else
        context.emit(activity_update::Failed{}, token);
}

}  // namespace activity_discussion_service

namespace {

// Reporting runs as its own task because an emit may wait for room; the caller gets its error back
// without waiting for whoever reads the activity.
void spawn_report(core::TaskRunner& tasks, ActivityContext context, AgentClientError error)
{
    detail::spawn_detached(tasks, "disc-activity",
                           [context = std::move(context), error = std::move(error)](std::stop_token token) {
                               activity_discussion_service::report_failure(context, error, std::move(token));
                           });
}

}  // namespace

ActivityDiscussionService::ActivityDiscussionService(std::string response_id, std::shared_ptr<ActivityScope> scope,
                                                     std::shared_ptr<DiscussionService> inner,
                                                     std::shared_ptr<core::TaskRunner> tasks)
    : response_id_(std::move(response_id)), scope_(std::move(scope)), inner_(std::move(inner)), tasks_(std::move(tasks))
{
}

ActivityContext ActivityDiscussionService::context(const domain::MeetingMember& member)
{
    // Two sends to one member may arrive at once; the lock keeps them from creating two counters
    // for the same id.
    std::lock_guard lock(mutex_);
    auto& counter = counters_[member.id];
    // A new id gets a null pointer from the map. Later contexts find the existing counter, so if
    // one delivery used numbers 1 to 3, the next record is 4.
    if (!counter)
        counter = std::make_shared<ActivityCounter>();
    return ActivityContext{member.meeting_id, member.id, response_id_, counter, scope_->register_sender()};
}

core::Result<HostMessageDelivery, AgentClientError>
ActivityDiscussionService::send_host_message(const domain::MeetingMember& member, std::string message)
{
    auto activity = context(member);
    auto delivery = inner_->send_host_message(member, std::move(message));
    if (!delivery) {
        // The error is copied into the report, so the result returned below still carries it.
        spawn_report(*tasks_, std::move(activity), delivery.error());
        return delivery;
    }
    return activity_forwarder::track_delivery(std::move(*delivery), std::move(activity), *tasks_);
}

core::Result<DeliveryOperation, AgentClientError>
ActivityDiscussionService::send_message_operation(const domain::MeetingMember& member, std::string message,
                                                  std::stop_token token)
{
    auto activity = context(member);
    auto operation = inner_->send_message_operation(member, std::move(message), std::move(token));
    if (!operation) {
        spawn_report(*tasks_, std::move(activity), operation.error());
        return operation;
    }
    // A stream has one reader, so the forwarder takes the real one and the operation keeps an
    // ended one.
    auto watched = std::exchange(operation->activity, activity_forwarder::ended_activity());
    // No start signal is passed, so "started" goes out at once. The task's own token governs the
    // forwarder; the caller's went to the inner service.
    detail::spawn_detached(*tasks_, "disc-activity",
                           [activity = std::move(activity), watched = std::move(watched),
                            outcome = operation->outcome](std::stop_token stop) mutable {
                               activity_forwarder::forward(std::move(activity), std::move(watched), std::move(outcome),
                                                           std::nullopt, std::nullopt, std::move(stop));
                           });
    return operation;
}

core::Result<agent_client::ReplyStream, AgentClientError>
ActivityDiscussionService::send_message(const domain::MeetingMember& member, std::string message, std::stop_token token)
{
    auto operation = TRY(send_message_operation(member, std::move(message), std::move(token)));
    // The forwarder already owns the activity, and a refusal was reported before TRY returned it.
    return receive_reply(std::move(operation.reply));
}

core::Result<agent_client::ReplyStream, AgentClientError>
ActivityDiscussionService::send_notification(const domain::MeetingMember& member, std::string message,
                                             std::stop_token token)
{
    // No context is made here, so a notification uses up none of the member's numbers.
    return inner_->send_notification(member, std::move(message), std::move(token));
}

core::Result<DeliveryOperation, AgentClientError>
ActivityDiscussionService::send_notification_operation(const domain::MeetingMember& member, std::string message,
                                                       std::stop_token token)
{
    return inner_->send_notification_operation(member, std::move(message), std::move(token));
}

core::Result<QueuedMessage, AgentClientError>
ActivityDiscussionService::queue_notification(const domain::MeetingMember& member, std::string message)
{
    return inner_->queue_notification(member, std::move(message));
}

core::Result<void, AgentClientError> ActivityDiscussionService::interrupt(const domain::MeetingMember& member)
{
    // Emits nothing itself; an "interrupted" record comes from a message whose outcome is
    // Cancelled.
    return inner_->interrupt(member);
}

}  // namespace talvaro::discussion
