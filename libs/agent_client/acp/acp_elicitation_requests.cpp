/*
 * Decides what happens to a question the agent sends over the connection. A decoded message is
 * checked step by step for its method, id, form fields and session; the first failed check settles
 * the outcome, and only a request that passes them all reaches the handler, together with a
 * responder. That responder later turns the user's choice into a JSON-RPC result through the same
 * writer that sends the immediate cancels. The object changes none of its own state, so the
 * one-answer rule lives in a flag shared by the responder's two callbacks.
 */
#include "agent_client/acp/acp_elicitation_requests.hpp"

#include "core/trace.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <utility>

namespace talvaro::agent_client {

namespace {

// A non-object, a missing key and a null value all give nullptr, so callers need just one pointer
// test.
const nlohmann::json* elicitation_member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool is_text(const nlohmann::json* value)
{
    return value && value->is_string();
}

}  // namespace

AcpElicitationRequests::AcpElicitationRequests(AcpResultSender result_writer,
                                               std::shared_ptr<const QuestionHandler> handler,
                                               std::shared_ptr<const AcpOpenedSessions> sessions)
    : result_writer_(std::move(result_writer)), handler_(std::move(handler)), sessions_(std::move(sessions))
{
}

bool AcpElicitationRequests::receive(const nlohmann::json& message) const
{
    const auto view = read_rpc_message(message);
    return view && receive(*view);
}

bool AcpElicitationRequests::receive(const RpcMessageView& message) const
{
    if (message.method != "elicitation/create")
        return false;

    // Without an id no answer can be addressed, so the request is logged and dropped; true still
    // tells the caller that the message was dealt with.
    auto request_id = message.id ? AcpRequestId::from_wire(*message.id) : std::nullopt;
    if (!request_id) {
        core::Trace::warn("elicitation request has no usable id", {{"subsystem", "acp"}});
        return true;
    }

    // Stands in for absent params: a null value has no members, so each lookup below fails and the
    // request ends in a cancel.
    static const nlohmann::json no_params;
    const auto* params = message.params;
    const auto& p = params ? *params : no_params;
    const auto* mode = elicitation_member(p, "mode");
    const auto* session_id = elicitation_member(p, "sessionId");
    const auto* text = elicitation_member(p, "message");
    // "requestedSchema" only has to be there; null is a usable schema.
    const bool has_schema = p.is_object() && p.contains("requestedSchema");
    // The order matters: is_text must pass before get_ref, which throws when the value is not a
    // string.
    const bool usable = is_text(mode) && mode->get_ref<const std::string&>() == "form" && is_text(session_id) &&
        is_text(text) && has_schema;

    const bool own_session = usable && sessions_ && sessions_->contains(session_id->get_ref<const std::string&>());
    if (!own_session || !handler_ || !*handler_) {
        write_cancel(*request_id);
        return true;
    }

    AgentQuestionRequest question{session_id->get<std::string>(), text->get<std::string>(), *request_id,
                                  p.at("requestedSchema")};
    (*handler_)(std::move(question), responder(*request_id));
    return true;
}

AgentQuestionResponder AcpElicitationRequests::responder(const AcpRequestId& request_id) const
{
    // Both callbacks share this flag, and exchange lets just the first caller through, even from
    // different threads. Accept followed by cancel reads false, then true, so the cancel writes
    // nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The callbacks capture a copy of the writer instead of this object, so they stay usable after
    // it is gone.
    auto writer = result_writer_;
    return AgentQuestionResponder(
        [answered, writer, request_id](AgentQuestionAction action, nlohmann::json content) {
            if (answered->exchange(true))
                return;
            if (action == AgentQuestionAction::Accept)
                writer(request_id, nlohmann::json{{"action", "accept"}, {"content", std::move(content)}});
            else
                writer(request_id, nlohmann::json{{"action", "decline"}});
        },
        [answered, writer, request_id] {
            if (answered->exchange(true))
                return;
            writer(request_id, nlohmann::json{{"action", "cancel"}});
        });
}

// The content goes out with Accept alone; for another action it is dropped and the result is a
// bare decline.
void AcpElicitationRequests::answer(const AcpRequestId& request_id, AgentQuestionAction action,
                                    nlohmann::json content) const
{
    if (action == AgentQuestionAction::Accept)
        result_writer_(request_id, nlohmann::json{{"action", "accept"}, {"content", std::move(content)}});
    else
        result_writer_(request_id, nlohmann::json{{"action", "decline"}});
}

void AcpElicitationRequests::write_cancel(const AcpRequestId& request_id) const
{
    result_writer_(request_id, nlohmann::json{{"action", "cancel"}});
}

}  // namespace talvaro::agent_client
