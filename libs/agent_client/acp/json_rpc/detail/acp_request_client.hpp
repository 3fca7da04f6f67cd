#pragma once

// Sends the client's requests and notifications and turns responses into results.

#include "agent_client/acp/detail/acp_pending_requests.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/acp/json_rpc/detail/acp_transport.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kRequestCancelledMessage = "ACP request was cancelled";

// Cloned freely: the pending table and the transport are shared.
class AcpRequestClient {
public:
    AcpRequestClient(std::shared_ptr<AcpPendingRequests> pending, AcpTransport transport,
                     std::chrono::milliseconds timeout = kDefaultRequestTimeout);

    // Sends a request and waits up to the time-out (counted from the write) for its outcome.
    // A stop ends the wait: the request is withdrawn with "ACP request was cancelled".
    core::Result<nlohmann::json, AgentClientError> request(std::string_view method, nlohmann::json params,
                                                           std::stop_token stop = {}) const;
    // Registers and writes a request; the caller waits for it (no time limit). The write itself
    // has the time-out: a frame the agent does not take in time fails as a timed-out request.
    core::Result<PendingRequest, AgentClientError> start_request(std::string_view method, nlohmann::json params) const;
    core::Result<void, AgentClientError> notify(std::string_view method, nlohmann::json params) const;
    void fail_request(std::uint64_t id, std::string_view message) const;

    // An outcome as the callers of request() receive it.
    static core::Result<nlohmann::json, AgentClientError> to_result(RequestOutcome outcome);

    const std::shared_ptr<AcpPendingRequests>& pending() const noexcept { return pending_; }
    const AcpTransport& transport() const noexcept { return transport_; }

private:
    core::Result<PendingRequest, AgentClientError> start_request(std::string_view method, nlohmann::json params,
                                                                 WriteDeadline write_deadline) const;

    std::shared_ptr<AcpPendingRequests> pending_;
    AcpTransport transport_;
    std::chrono::milliseconds timeout_;
};

}  // namespace talvaro::agent_client
