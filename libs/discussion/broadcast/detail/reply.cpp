#include "discussion/broadcast/detail/reply.hpp"

#include "core/json_object.hpp"
#include "core/select.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>

namespace talvaro::discussion::broadcast {

namespace {

using agent_client::AgentClientError;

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

// One recipient's send, from its place in line to the end of its response.
struct Send {
    domain::MeetingMember recipient;
    nlohmann::json fields;
    std::chrono::steady_clock::time_point started;
    std::optional<QueuedMessage> queued;  // while it waits for its turn
    std::optional<DeliveryOperation> delivery;  // while its response runs
    std::optional<AgentClientError> error;
};

void finish(const DeliveryContext& context, Send& send, std::optional<AgentClientError> error)
{
    send.queued.reset();
    // Dropping the reply abandons a response that failed before its end.
    send.delivery.reset();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - send.started);
    send.fields["elapsedMs"] = elapsed.count();
    send.fields["errorCode"] =
        error ? nlohmann::json(std::string(agent_client::to_string(error->code()))) : nlohmann::json(nullptr);
    discussion_diagnostics::log(*context.log, "discussion:broadcast:end", std::move(send.fields));
    send.error = std::move(error);
}

enum class Response { Running, Ended, Failed };

// Reads what the response has sent so far without waiting; its items are thrown away.
Response read_ready(ReplyReceiver& reply, std::optional<AgentClientError>& error)
{
    for (;;) {
        auto item = reply.try_recv();
        if (!item)
            return item.error() == core::RecvError::Closed ? Response::Ended : Response::Running;
        if (!*item) {
            error.emplace(std::move(item->error()));
            return Response::Failed;
        }
    }
}

}  // namespace

std::vector<DiscussionError> broadcast_reply(const DeliveryContext& context, const domain::Meeting& meeting,
                                             const domain::MeetingMember& source, const std::string& text,
                                             const std::vector<domain::MeetingMember>& members,
                                             const std::set<std::string>& failed_members,
                                             std::shared_ptr<DiscussionService> service, std::stop_token token)
{
    std::vector<Send> sends;
    sends.reserve(members.size());
    for (const auto& member : members)
        if (member.id != source.id && !failed_members.contains(member.id))
            sends.push_back(Send{member, {}, {}, std::nullopt, std::nullopt, std::nullopt});
    if (sends.empty())
        return {};
    // The sends wait here together, each in its recipient's line, rather than a thread each: a
    // wait set over their turns and then their replies, each of them in place in `sends`.
    core::WaitSet waits;
    std::vector<std::size_t> send_of;  // by wait index
    const auto watch = [&](const auto& source_to_watch, std::size_t index) {
        const auto at = waits.add(source_to_watch);
        send_of.resize(at + 1);
        send_of[at] = index;
    };
    std::size_t running = 0;
    for (std::size_t index = 0; index < sends.size(); ++index) {
        auto& send = sends[index];
        auto prompt = domain::build_discussion_message(meeting, domain::PromptType::RouterBroadcast, source.name(),
                                                       "None", text, &send.recipient);
        send.started = std::chrono::steady_clock::now();
        send.fields = broadcast_fields(meeting, source, send.recipient);
        discussion_diagnostics::log(*context.log, "discussion:broadcast:start", send.fields);
        auto queued = service->queue_notification(send.recipient, std::move(prompt));
        if (!queued) {
            finish(context, send, std::move(queued.error()));
            continue;
        }
        send.queued.emplace(std::move(*queued));
        watch(send.queued->turn(), index);
        ++running;
    }
    while (running > 0) {
        // A stop drops every send still pending: those in line give up their places, and a
        // response still running is abandoned, even while its agent is silent.
        auto ready = waits.wait(token);
        if (!ready)
            return {};
        auto& send = sends[send_of[*ready]];
        if (send.queued) {
            waits.remove(*ready);
            auto delivery = std::move(*send.queued).deliver(token);
            send.queued.reset();
            if (!delivery) {
                finish(context, send, std::move(delivery.error()));
                --running;
                continue;
            }
            {
                // Nobody watches a broadcast's activity.
                auto unwatched = std::move(delivery->activity);
            }
            send.delivery.emplace(std::move(*delivery));
            watch(send.delivery->reply, send_of[*ready]);
            continue;
        }
        std::optional<AgentClientError> error;
        const auto response = read_ready(send.delivery->reply, error);
        if (response == Response::Running)
            continue;
        waits.remove(*ready);
        finish(context, send, std::move(error));
        --running;
    }
    std::vector<DiscussionError> errors;
    for (auto& send : sends)
        if (send.error)
            errors.push_back(discussion_error(std::move(*send.error)).with_member_id(send.recipient.id));
    return errors;
}

}  // namespace talvaro::discussion::broadcast
