/*
 * Delivers messages to agent sessions, one line of waiting messages per session. A send resolves
 * the member to a session and its client, reserves a ticket in the shared queue, and gives up with
 * an error if either step fails. A host message then continues in a detached task and reports
 * through channels, while the other sends yield a QueuedMessage that takes its turn in `deliver`,
 * acquires the session's stream guard and dispatches the operation. Interrupting works on the same
 * queue and the same registry.
 */
#include "discussion/default_discussion_service.hpp"

#include "core/json_object.hpp"
#include "discussion/active_operation.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"
#include "discussion/detail/provider_activity.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::discussion {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

void log_queued(logging::MainLog& log, std::string_view session_id, bool host, bool queued)
{
    if (!queued)
        return;
    discussion_diagnostics::log(log, "discussion:message:queued",
                                core::json_object("sessionId", session_id, "priority", host ? "host" : "broadcast",
                                                  "queueLimit", kSessionQueueLimit));
}

DefaultDiscussionService::DefaultDiscussionService(std::shared_ptr<agents::ActiveAgentSessionRegistry> registry,
                                                   std::shared_ptr<core::TaskRunner> tasks,
                                                   std::shared_ptr<logging::MainLog> log)
    : registry_(std::move(registry)), context_{std::move(tasks),
                                               logging::require_log(std::move(log), "DefaultDiscussionService")}
{
}

core::Result<DefaultDiscussionService::Session, AgentClientError>
DefaultDiscussionService::session_of(const domain::MeetingMember& member) const
{
    // A member who never got a session and a session the registry no longer has both give
    // StreamFailure; only the message text tells them apart.
    if (!member.agent_session_id)
        return std::unexpected(
            AgentClientError(AgentClientErrorCode::StreamFailure, "Member " + member.id + " has no active session"));
    auto client = registry_->get(*member.agent_session_id);
    if (!client)
        return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure,
                                                "Session " + *member.agent_session_id + " is unavailable"));
    return Session{*member.agent_session_id, std::move(client)};
}

// Lookup and reservation come before the channels and the task, so their errors are returned
// directly and leave nothing to undo. Whatever happens later reaches the caller through the four
// receivers in the returned delivery.
core::Result<HostMessageDelivery, AgentClientError>
DefaultDiscussionService::send_host_message(const domain::MeetingMember& member, std::string message)
{
    auto session = TRY(session_of(member));
    auto reservation = TRY(queue_.reserve(session.id, true));
    log_queued(*context_.log, session.id, true, reservation.queued);
    // Moves the ticket out of the reservation; its `queued` flag is a separate value and is still
    // read for the return below.
    HostOperation operation{std::move(reservation.ticket), session.id, std::move(message), std::move(session.client)};
    auto [activity_sender, activity_receiver] =
        core::channel<agent_client::ActivityChunkFromAgent>(provider_activity::kHostActivityCapacity);
    auto [activity, interest] = provider_activity::activity_channel(std::move(activity_receiver));
    auto [reply_sender, reply_receiver] = core::channel<agent_client::ReplyItem>(1);
    auto [outcome_sender, outcome_receiver] = core::watch<agent_client::OutcomeValue>(std::nullopt);
    auto [start_sender, start_receiver] = core::oneshot<std::monostate>();
    // The body moves its captures on into `deliver`, so it can run only once. If the runner
    // refuses the task, the body is destroyed together with the ticket and the senders, which
    // gives up the place in line and closes the channels.
    detail::spawn_detached(
        *context_.tasks, "disc-host",
        [operation = std::move(operation), context = context_, reply = std::move(reply_sender),
         activity = std::move(activity_sender), outcome = std::move(outcome_sender), interest = std::move(interest),
         started = std::move(start_sender)](std::stop_token token) mutable {
            HostOperation::deliver(std::move(operation), std::move(context), std::move(reply), std::move(activity),
                                   std::move(outcome), std::move(interest), std::move(started), std::move(token));
        });
    return HostMessageDelivery{std::move(start_receiver), std::move(reply_receiver), std::move(activity),
                               std::move(outcome_receiver), reservation.queued};
}

// The clock starts at construction, right after the reservation, so the time handed to the guard
// later covers the whole wait in line.
QueuedMessage::QueuedMessage(QueueTicket ticket, std::shared_ptr<agent_client::AgentClient> client, std::string message,
                             DeliveryContext context)
    : ticket_(std::move(ticket)), client_(std::move(client)), message_(std::move(message)),
      context_(std::move(context)), queued_at_(std::chrono::steady_clock::now())
{
}

core::Result<DeliveryOperation, AgentClientError> QueuedMessage::deliver(std::stop_token token) &&
{
    // Copied out before the call below, which also moves the ticket: the order in which arguments
    // are evaluated is unspecified, so the id could otherwise be read from a ticket already moved
    // away.
    std::string session_id = ticket_.session_id();
    // On failure this returns before anything is dispatched, and the client and message go away
    // with this QueuedMessage. On success the guard travels with the operation.
    auto guard =
        TRY(ActiveStreamGuard::acquire(std::move(ticket_), std::move(session_id), context_.log, token, queued_at_));
    return operation_execution::dispatch_operation(context_, std::move(client_), std::move(guard), std::move(message_));
}

core::Result<QueuedMessage, AgentClientError>
DefaultDiscussionService::queue_notification(const domain::MeetingMember& member, std::string message)
{
    return queue_message(member, std::move(message));
}

// Reserves without the host flag and returns without waiting for the turn, so a caller can put
// many messages in line first and deliver each when its turn comes, as broadcast_reply does.
core::Result<QueuedMessage, AgentClientError>
DefaultDiscussionService::queue_message(const domain::MeetingMember& member, std::string message)
{
    auto session = TRY(session_of(member));
    auto reservation = TRY(queue_.reserve(session.id, false));
    log_queued(*context_.log, session.id, false, reservation.queued);
    return QueuedMessage(std::move(reservation.ticket), std::move(session.client), std::move(message), context_);
}

core::Result<DeliveryOperation, AgentClientError>
DefaultDiscussionService::send_message_operation(const domain::MeetingMember& member, std::string message,
                                                 std::stop_token token)
{
    // Queues and delivers in one call, so the caller's thread goes through the wait for the turn;
    // the token is what ends that wait early.
    auto queued = TRY(queue_message(member, std::move(message)));
    return std::move(queued).deliver(std::move(token));
}

core::Result<agent_client::ReplyStream, AgentClientError>
DefaultDiscussionService::send_message(const domain::MeetingMember& member, std::string message, std::stop_token token)
{
    auto operation = TRY(send_message_operation(member, std::move(message), std::move(token)));
    // Nobody watches this reply's activity: dropping the reply abandons the delivery.
    {
        // Moving into a local destroys the activity at the closing brace, before the reply is
        // handed out; a bare std::move would destroy nothing.
        auto unwatched = std::move(operation.activity);
    }
    return receive_reply(std::move(operation.reply));
}

core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, AgentClientError>
DefaultDiscussionService::send_message_with_activity(const domain::MeetingMember& member, std::string message,
                                                     std::stop_token token)
{
    auto operation = TRY(send_message_operation(member, std::move(message), std::move(token)));
    return std::pair{receive_reply(std::move(operation.reply)), std::move(operation.activity).into_stream()};
}

core::Result<void, AgentClientError> DefaultDiscussionService::interrupt(const domain::MeetingMember& member)
{
    // A missing session becomes JSON null, so the start entry is logged even for a member whose
    // interrupt is then rejected.
    const nlohmann::json session_field =
        member.agent_session_id ? nlohmann::json(*member.agent_session_id) : nlohmann::json(nullptr);
    discussion_diagnostics::log(*context_.log, "discussion:interrupt:start",
                                {{"sessionId", session_field}, {"memberId", member.id}});
    if (!member.agent_session_id)
        return std::unexpected(
            AgentClientError(AgentClientErrorCode::StreamFailure, "Member " + member.id + " has no active session"));
    const std::string& session_id = *member.agent_session_id;
    // Waiting messages are cancelled before the running one is interrupted. In the reverse order
    // the end of the running response could let the next message in line start.
    queue_.cancel_pending(session_id);
    // A session without a live client is no error here: its waiting messages are cancelled and the
    // dispatched entry is still logged. If the client's interrupt fails, TRY returns before that
    // entry, with the cancellation already done.
    if (auto client = registry_->get(session_id))
        TRY(client->interrupt());
    discussion_diagnostics::log(*context_.log, "discussion:interrupt:dispatched",
                                {{"sessionId", session_id}, {"memberId", member.id}});
    return {};
}

}  // namespace talvaro::discussion
