#pragma once

// The client's answers to the agent's requests, on their way to the write task.

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/channel.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace talvaro::agent_client {

struct ClientAnswer {
    std::optional<AcpRequestId> id;  // absent only for an error answer to a request without a usable id
    nlohmann::json result;
    std::optional<RpcError> error;  // an error answer when set (result unused)
};

// Hands answers to the write task; cloned freely, callable from any thread. Answers given
// before the runtime starts wait and are written once it runs.
class AgentResponder {
public:
    explicit AgentResponder(core::Sender<ClientAnswer> sender) : sender_(std::move(sender)) {}

    void send_result(AcpRequestId id, nlohmann::json result) const;
    void send_error(AcpRequestId id, std::int64_t code, std::string_view message) const;
    // -32600 "Invalid Request" with "id": null, for a request whose id is null or no valid id.
    void send_invalid_request() const;

private:
    void push(ClientAnswer answer) const;

    mutable core::Sender<ClientAnswer> sender_;  // send() on one Sender is safe from many threads
};

}  // namespace talvaro::agent_client
