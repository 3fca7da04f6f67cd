/*
 * Packs results and errors for the agent's requests into ClientAnswer values and queues them on
 * the channel the write task reads.
 */
#include "agent_client/acp/json_rpc/detail/client_answers.hpp"

#include "core/trace.hpp"

namespace talvaro::agent_client {

void AgentResponder::send_result(AcpRequestId id, nlohmann::json result) const
{
    push(ClientAnswer{std::move(id), std::move(result), std::nullopt});
}

void AgentResponder::send_error(AcpRequestId id, std::int64_t code, std::string_view message) const
{
    push(ClientAnswer{std::move(id), nullptr, RpcError{code, std::string(message), std::nullopt}});
}

void AgentResponder::send_invalid_request() const
{
    push(ClientAnswer{std::nullopt, nullptr, RpcError{kInvalidRequest, "Invalid Request", std::nullopt}});
}

void AgentResponder::push(ClientAnswer answer) const
{
    // Once the channel is closed the answer is dropped with a warning; the caller is not told.
    if (!sender_.send(std::move(answer)))
        core::Trace::warn("ACP client response channel closed", {{"subsystem", "acp"}});
}

}  // namespace talvaro::agent_client
