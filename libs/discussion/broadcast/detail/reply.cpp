#include "discussion/broadcast/detail/reply.hpp"

#include "core/json_object.hpp"
#include "discussion/broadcast/detail/drain_reply.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"
#include "discussion/detail/fan_out.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace talvaro::discussion::broadcast {

namespace {

nlohmann::json broadcast_fields(const domain::Meeting& meeting, const domain::MeetingMember& source,
                                const domain::MeetingMember& recipient)
{
    // The session as the meeting snapshot knows it.
    nlohmann::json session = nullptr;
    for (const auto& member : meeting.members)
        if (member.id == recipient.id) {
            if (member.agent_session_id)
                session = *member.agent_session_id;
            break;
        }
    return core::json_object("meetingId", meeting.id, "sourceMemberId", source.id, "recipientMemberId", recipient.id,
                             "sessionId", std::move(session));
}

}  // namespace

BroadcastOutcome send_reply(const DeliveryContext& context, const domain::Meeting& meeting,
                            const domain::MeetingMember& source, const std::string& text,
                            domain::MeetingMember recipient, DiscussionService& service, std::stop_token token)
{
    auto prompt = domain::build_discussion_message(meeting, domain::PromptType::RouterBroadcast, source.name(), "None",
                                                   text, &recipient);
    const auto started = std::chrono::steady_clock::now();
    auto fields = broadcast_fields(meeting, source, recipient);
    discussion_diagnostics::log(*context.log, "discussion:broadcast:start", fields);
    // Waiting on the delivery's own reply channel lets a stop drop it at once, which abandons a
    // response still running even while the agent is silent.
    auto drained = drain_operation(service.send_notification_operation(recipient, std::move(prompt), token), token);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    fields["elapsedMs"] = elapsed.count();
    fields["errorCode"] = drained ? nlohmann::json(nullptr)
                                  : nlohmann::json(std::string(agent_client::to_string(drained.error().code())));
    discussion_diagnostics::log(*context.log, "discussion:broadcast:end", std::move(fields));
    if (drained)
        return {std::move(recipient), std::nullopt};
    return {std::move(recipient), std::move(drained.error())};
}

std::optional<DiscussionError> delivery_error(BroadcastOutcome outcome)
{
    if (!outcome.second)
        return std::nullopt;
    return discussion_error(std::move(*outcome.second)).with_member_id(outcome.first.id);
}

std::vector<DiscussionError> broadcast_reply(const DeliveryContext& context, const domain::Meeting& meeting,
                                             const domain::MeetingMember& source, const std::string& text,
                                             const std::vector<domain::MeetingMember>& members,
                                             const std::set<std::string>& failed_members,
                                             std::shared_ptr<DiscussionService> service, std::stop_token token)
{
    auto recipients = std::make_shared<std::vector<domain::MeetingMember>>();
    for (const auto& member : members)
        if (member.id != source.id && !failed_members.contains(member.id))
            recipients->push_back(member);
    if (recipients->empty())
        return {};
    auto shared =
        std::make_shared<const std::tuple<DeliveryContext, domain::Meeting, domain::MeetingMember, std::string>>(
            context, meeting, source, text);
    detail::FanOut<BroadcastOutcome> sends(*context.tasks, "disc-broadcast", recipients->size(),
                                           [shared, recipients, service](std::size_t index, std::stop_token stop) {
                                               const auto& [ctx, snapshot, from, body] = *shared;
                                               return send_reply(ctx, snapshot, from, body, (*recipients)[index],
                                                                 *service, std::move(stop));
                                           });
    auto outcomes = sends.wait(std::move(token));
    std::vector<DiscussionError> errors;
    if (!outcomes)
        return errors;
    for (auto& outcome : *outcomes)
        if (auto error = delivery_error(std::move(outcome)))
            errors.push_back(std::move(*error));
    return errors;
}

}  // namespace talvaro::discussion::broadcast
