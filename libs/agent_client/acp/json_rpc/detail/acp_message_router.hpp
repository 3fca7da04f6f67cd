#pragma once

// Routes every decoded message of the agent: responses to the pending requests, agent requests
// to the handler registered for their method, "session/update" params to the update consumers,
// every message to the notification waits.

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/acp/detail/acp_notifications.hpp"
#include "agent_client/acp/detail/session_update.hpp"
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"
#include "agent_client/acp/json_rpc/detail/client_answers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

// The failure of a request whose response carried an error that is no JSON-RPC error; what the
// agent sent follows, shortened.
inline constexpr std::string_view kUnreadableErrorMessage = "ACP process answered with an unreadable error: ";

// Every hook runs on the connection's read task, one message at a time in the order of the
// agent's lines: it must not block (hand slow work to another thread). The value it sees is
// reused for the next line: keep a copy, never a reference.

// Sees, and may amend, every decoded value before it is read as a message.
class IncomingMessageAmender {
public:
    virtual ~IncomingMessageAmender() = default;
    virtual void amend(nlohmann::json& value) = 0;
};

// Receives the params of every "session/update" notification.
class SessionUpdateConsumer {
public:
    virtual ~SessionUpdateConsumer() = default;
    virtual void receive_session_update(const nlohmann::json& params) = 0;
    // The same update with its common members already looked up; consumers on the hot path
    // take this form.
    virtual void receive_update(const SessionUpdate& update) { receive_session_update(update.params); }
    // After the last line of each batch the connection read at once: what was held back for the
    // batch (a reader's wake-up, say) is due now.
    virtual void end_of_batch() {}
};

// Handles the agent's requests of one method (such as "session/request_permission").
class AgentRequestHandler {
public:
    enum class Disposition {
        Taken,  // answered now or later through the connection's AgentResponder
        UnreadableParams,  // the router answers -32602 when the id is usable
    };
    virtual ~AgentRequestHandler() = default;
    virtual Disposition handle(const RpcMessageView& request) = 0;
};

// Fixed when the router is built, so routing takes no lock.
struct RouterRoutes {
    std::vector<std::shared_ptr<IncomingMessageAmender>> amenders;
    std::vector<std::shared_ptr<SessionUpdateConsumer>> session_update_consumers;  // called in this order
    std::map<std::string, std::shared_ptr<AgentRequestHandler>, std::less<>> agent_requests;
};

class AcpMessageRouter {
public:
    AcpMessageRouter(AcpRequestClient requests, std::shared_ptr<AcpNotifications> notifications,
                     AgentResponder responder, RouterRoutes routes);

    void receive(nlohmann::json& value);
    // A batch of lines has been routed (see SessionUpdateConsumer::end_of_batch).
    void end_batch();
    // Fails every pending request and every notification wait with the message.
    void fail(std::string_view message);
    // As fail(failure's message); the notification waits keep the failure itself.
    void fail(const AgentClientError& failure);
    // The agent can no longer answer: as fail(), and every later request fails at once with the
    // first such message.
    void end(std::string_view message);

    const AcpRequestClient& requests() const noexcept { return requests_; }
    const AcpTransport& transport() const noexcept { return requests_.transport(); }

private:
    void route_agent_request(const RpcMessageView& message);
    void route_response(const RpcMessageView& message);
    void fail_unreadable_response(const nlohmann::json& value);
    void log_failed(std::string_view message) const;

    AcpRequestClient requests_;
    std::shared_ptr<AcpNotifications> notifications_;
    AgentResponder responder_;
    RouterRoutes routes_;
};

}  // namespace talvaro::agent_client
