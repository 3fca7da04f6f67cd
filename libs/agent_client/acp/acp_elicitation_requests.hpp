#pragma once

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/acp/acp_opened_sessions.hpp"
#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/permissions/agent_question_types.hpp"
#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

namespace talvaro::agent_client {

// Where a connection's agent questions go; the answer comes through the responder.
using QuestionHandler = std::function<void(AgentQuestionRequest, AgentQuestionResponder)>;

// The connection's end of "elicitation/create": hands usable form questions of the sessions this
// connection opened to the question handler and answers everything else {"action":"cancel"}.
class AcpElicitationRequests {
public:
    AcpElicitationRequests(AcpResultSender result_writer, std::shared_ptr<const QuestionHandler> handler,
                           std::shared_ptr<const AcpOpenedSessions> sessions);

    // True when the decoded message is an "elicitation/create" request (answered, handed on, or
    // dropped for want of a usable id); false for any other message.
    bool receive(const RpcMessageView& message) const;
    bool receive(const nlohmann::json& message) const;

    // Bound to one agent request; at most one of its answers is ever written.
    AgentQuestionResponder responder(const AcpRequestId& request_id) const;

    void answer(const AcpRequestId& request_id, AgentQuestionAction action, nlohmann::json content) const;

private:
    void write_cancel(const AcpRequestId& request_id) const;

    AcpResultSender result_writer_;
    std::shared_ptr<const QuestionHandler> handler_;
    std::shared_ptr<const AcpOpenedSessions> sessions_;
};

}  // namespace talvaro::agent_client
