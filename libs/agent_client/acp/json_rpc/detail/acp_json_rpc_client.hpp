#pragma once

// The one implementation of AcpRpc: each operation is a JSON-RPC request or notification on
// the connection's runtime.

#include "agent_client/acp/detail/acp_interaction_requests.hpp"
#include "agent_client/acp/detail/acp_model_selection_rpc.hpp"
#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_client/acp/json_rpc/detail/acp_prompt_rpc.hpp"
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"
#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kProtocolVersionMessage =
    "ACP server did not negotiate the required protocol version 1";

// nothing, or "ACP server did not negotiate the required protocol version 1"
// (UnsupportedCapability) unless "protocolVersion" is the unsigned integer 1.
core::Result<void, AgentClientError> validate_protocol_version(const nlohmann::json& result);

// The agent reports the mode as current: a "configOptions" array with the element
// {"id": "mode", "currentValue": mode id} (a "session/set_config_option" result or a
// "config_option_update"), or a "currentModeId" equal to the mode id (a "current_mode_update").
bool mode_confirmed(const nlohmann::json& value, std::string_view mode_id);

namespace acp_message {

// {"clientCapabilities": {"elicitation": {"form": {}}, "session": {"configOptions": {"boolean": {}}}},
//  "protocolVersion": 1}
nlohmann::json initialize_params();

}  // namespace acp_message

class AcpJsonRpcClient final : public AcpRpc {
public:
    // Assembles a connection around the agent process: nothing runs until initialize().
    static std::shared_ptr<AcpJsonRpcClient> create(AcpProcessOptions options, AcpInteractionRequests interactions,
                                                    ConnectionSettings connection = {}, AcpRpcSettings settings = {});

    core::Result<void, AgentClientError> initialize() override;
    core::Result<std::string, AgentClientError> new_session(const AcpNewSessionOptions& options) override;
    core::Result<std::string, AgentClientError> resume_session(const AcpResumeSessionOptions& options) override;
    core::Result<void, AgentClientError> set_session_mode(const std::string& session_id,
                                                          const std::string& mode_id) override;
    core::Result<nlohmann::json, AgentClientError>
    set_session_config_option(const std::string& session_id, const std::string& config_id, nlohmann::json value,
                              std::optional<std::string> value_type) override;
    core::Result<ModelChange, AgentClientError> set_session_model(const std::string& session_id,
                                                                  const std::string& model_id,
                                                                  const std::string& reasoning_effort) override;
    ReplyStream prompt(const std::string& session_id, const std::string& text,
                       std::optional<ActivitySender> activity) override;
    ReplyOperation prompt_operation(const std::string& session_id, const std::string& text,
                                    std::optional<ActivitySender> activity) override;
    core::Result<ReplyOperation, AgentClientError> start_prompt(const std::string& session_id, const std::string& text,
                                                                std::optional<ActivitySender> activity) override;
    core::Result<void, AgentClientError> cancel(const std::string& session_id) override;
    core::Result<void, AgentClientError> stop() override;

    const RpcComponents& components() const noexcept { return components_; }
    const AcpPromptRpc& prompt_rpc() const noexcept { return prompt_; }
    const std::shared_ptr<ToolCallLocations>& tool_call_locations() const noexcept { return locations_; }

    AcpJsonRpcClient(RpcComponents components, AcpPromptRpc prompt, std::shared_ptr<ToolCallLocations> locations,
                     AcpInteractionRequests interactions, AcpRpcSettings settings,
                     std::weak_ptr<core::TaskRunner> task_runner);

private:
    RpcComponents components_;
    AcpPromptRpc prompt_;
    std::shared_ptr<ToolCallLocations> locations_;
    AcpInteractionRequests interactions_;
    AcpModelSelectionRpc model_selection_;
};

}  // namespace talvaro::agent_client
