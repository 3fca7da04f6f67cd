#pragma once

// The AgentClient of agents spoken to over ACP. One client serves one agent of one product and
// owns at most one agent process and one session at a time. Its state and the steps of a start, a
// prompt and a recovery live in its private implementation (detail/acp_agent_client_impl.hpp);
// copies are handles onto the same implementation, as the prompt relay and recovery use it.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/agent_client.hpp"
#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kNoActiveSessionMessage = "No active session \u2014 call start() first";
inline constexpr std::string_view kSessionStartCancelledMessage = "Session start cancelled";
inline constexpr std::string_view kStreamInterruptedMessage = "Stream interrupted";

struct ActiveSession {
    std::string session_id;
    std::shared_ptr<AcpRpc> rpc;
};

class AcpAgentClient final : public AgentClient {
public:
    class Impl;

    AcpAgentClient(domain::AgentType agent_type, AcpAgentClientOptions options);

    const domain::AgentType& agent_type() const override;
    bool check_availability() override;
    core::Result<std::string, AgentClientError> start(std::optional<std::string> instructions) override;
    core::Result<void, AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations& selection) override;
    core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> send(std::string prompt) override;
    core::Result<AgentOperation, AgentClientError> send_operation(std::string prompt) override;
    core::Result<void, AgentClientError> interrupt() override;
    core::Result<void, AgentClientError> stop() override;

    // The active session's id and connection, copied out.
    std::optional<ActiveSession> active_session() const;

private:
    // Lets the client's own tests look at the state behind the public operations.
    friend struct AcpAgentClientProbe;

    std::shared_ptr<Impl> impl_;
};

}  // namespace talvaro::agent_client
