#include "agent_client/acp/json_rpc/detail/acp_message_router.hpp"

#include "core/json.hpp"
#include "core/json_object.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace {

constexpr std::string_view kQuestionMethod = "elicitation/create";

// Enough of an unreadable error to tell what the agent meant, never a whole flood of it.
constexpr std::size_t kUnreadableErrorShownBytes = 300;

std::string shortened(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "\u2026";
}

// An "id" that is there but null, or none we could write back as it came (a fraction, an object,
// a list, a boolean, an integer beyond 64 bits).
bool has_unusable_id(const RpcMessageView& message)
{
    if (message.id)
        return !AcpRequestId::from_wire(*message.id);
    return message.null_id;
}

}  // namespace

AcpMessageRouter::AcpMessageRouter(AcpRequestClient requests, std::shared_ptr<AcpNotifications> notifications,
                                   AgentResponder responder, RouterRoutes routes)
    : requests_(std::move(requests)), notifications_(std::move(notifications)), responder_(std::move(responder)),
      routes_(std::move(routes))
{
}

void AcpMessageRouter::receive(nlohmann::json& value)
{
    for (const auto& amender : routes_.amenders)
        amender->amend(value);
    const auto message = read_rpc_message(value);
    if (message)
        notifications_->receive(*message);

    if (message) {
        if (message->method == kSessionUpdateMethod && message->params) {
            const auto update = SessionUpdate::read(*message->params);
            for (const auto& consumer : routes_.session_update_consumers)
                consumer->receive_update(update);
        }
    } else if (value.is_object()) {
        // Not an envelope (say, an unreadable "error"), yet a session update all the same.
        const auto method = value.find("method");
        const auto params = value.find("params");
        if (method != value.end() && method->is_string() &&
            method->get_ref<const std::string&>() == kSessionUpdateMethod && params != value.end() &&
            !params->is_null()) {
            const auto update = SessionUpdate::read(*params);
            for (const auto& consumer : routes_.session_update_consumers)
                consumer->receive_update(update);
        }
        fail_unreadable_response(value);
    }
    if (!message)
        return;
    if (message->method && *message->method == kQuestionMethod && (!message->id || has_unusable_id(*message))) {
        // A question without a usable id (null, absent or unreadable) still goes to its table, which
        // tells why it stays unanswered.
        if (auto handler = routes_.agent_requests.find(std::string(kQuestionMethod));
            handler != routes_.agent_requests.end())
            core::discard(handler->second->handle(*message));
        return;
    }
    if (message->method && has_unusable_id(*message)) {
        // The agent cannot match an answer to such an id; JSON-RPC answers it with id null.
        responder_.send_invalid_request();
        return;
    }
    if (message->is_agent_request())
        route_agent_request(*message);
    else if (message->is_response())
        route_response(*message);
    // Other notifications have been offered to the waits and consumers above.
}

void AcpMessageRouter::end_batch()
{
    for (const auto& consumer : routes_.session_update_consumers)
        consumer->end_of_batch();
}

void AcpMessageRouter::route_agent_request(const RpcMessageView& message)
{
    auto disposition = AgentRequestHandler::Disposition::UnreadableParams;
    bool known = false;
    if (auto handler = routes_.agent_requests.find(*message.method); handler != routes_.agent_requests.end()) {
        known = true;
        disposition = handler->second->handle(message);
    }
    if (known && disposition == AgentRequestHandler::Disposition::Taken)
        return;
    // Left unanswered the agent would wait for ever; only an id it can match is worth an answer.
    auto id = AcpRequestId::from_wire(*message.id);
    if (!id)
        return;
    if (known)
        responder_.send_error(std::move(*id), kInvalidParams, "Invalid params");
    else
        responder_.send_error(std::move(*id), kMethodNotFound, "Method not found");
}

void AcpMessageRouter::route_response(const RpcMessageView& message)
{
    transport().log("acp:response:received",
                    core::json_object("requestId", *message.id, "origin", kOriginProviderResponse, "rpcErrorCode",
                                      message.error ? nlohmann::json(message.error->code) : nlohmann::json(nullptr),
                                      "hasResult", message.result != nullptr));
    requests_.pending()->resolve(message);
}

void AcpMessageRouter::fail_unreadable_response(const nlohmann::json& value)
{
    // A response to one of our requests whose "error" cannot be read still ends that request:
    // no other answer will come for it.
    const auto method = value.find("method");
    const auto error = value.find("error");
    const auto id = value.find("id");
    if ((method != value.end() && !method->is_null()) || error == value.end() || error->is_null() || id == value.end())
        return;
    const auto request_id = client_request_id(&*id);
    if (!request_id)
        return;
    transport().log(
        "acp:response:received",
        {{"requestId", *id}, {"origin", kOriginProviderResponse}, {"rpcErrorCode", nullptr}, {"hasResult", false}});
    requests_.fail_request(*request_id,
                           std::string(kUnreadableErrorMessage) +
                               shortened(core::dump_compact(*error), kUnreadableErrorShownBytes));
}

void AcpMessageRouter::log_failed(std::string_view message) const
{
    transport().log(
        "acp:requests:failed",
        {{"processExited", message == kProcessExitedMessage}, {"processStopped", message == kProcessStoppedMessage}});
}

void AcpMessageRouter::fail(std::string_view message)
{
    log_failed(message);
    requests_.pending()->fail(message);
    notifications_->fail(message);
}

void AcpMessageRouter::fail(const AgentClientError& failure)
{
    log_failed(failure.message());
    requests_.pending()->fail(failure.message());
    notifications_->fail(failure);
}

void AcpMessageRouter::end(std::string_view message)
{
    requests_.pending()->end(message);
    fail(message);
}

}  // namespace talvaro::agent_client
