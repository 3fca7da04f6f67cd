#pragma once

// Everything the agent runtimes decided for one agent client. Never changed once the client is
// built.

#include "agent_client/acp/acp_elicitation_requests.hpp"
#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/acp_session_params.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_client/acp/json_rpc/connection_settings.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_runtime_services.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_client {

// Asked with a copy of a failure: whether the agent is signed in again. The token fires when the
// client is interrupted or stopped meanwhile; the handler then ends what it started and answers
// Cancelled.
using ReloginHandler = std::function<core::Result<bool, AgentClientError>(AgentClientError, std::stop_token)>;
// The dynamic part of the process environment, such as a stored API key.
using EnvironmentProvider = std::function<core::Result<EnvironmentMap, AgentClientError>()>;
// Replaces the JSON-RPC connection (tests, other transports).
using ConnectionOverride = std::function<std::shared_ptr<AcpRpc>(
    AcpProcessCommand command, std::string diagnostic_name, EnvironmentMap environment,
    std::shared_ptr<const PermissionHandler> permission_handler,
    std::shared_ptr<const QuestionHandler> question_handler)>;

struct AcpAgentClientOptions {
    std::vector<std::pair<std::string, std::string>> common_skills;
    std::filesystem::path working_directory;
    std::optional<AcpProcessCommand> adapter_command;
    std::optional<std::string> resume_session_id;
    std::optional<std::string> session_mode_id;
    std::optional<AgentSandboxPolicy> sandbox_policy;
    std::optional<MeetingInteractionContext> interaction_context;
    std::optional<nlohmann::json> claude_code_session_defaults;
    std::optional<bool> disable_built_in_tools;
    EnvironmentMap environment;
    std::optional<AgentInteractionBroker> interaction_broker;
    std::shared_ptr<const ReloginHandler> relogin_handler;
    std::shared_ptr<const EnvironmentProvider> environment_provider;
    std::shared_ptr<const ConnectionOverride> connection_override;
    InstructionMode instruction_mode = InstructionMode::Append;

    // What the agent runtimes do for this client; without one every start fails.
    std::shared_ptr<const AgentRuntimeServices> runtime;
    std::shared_ptr<logging::MainLog> log;  // required
    // Runs the client's detached work (the relay of each prompt and its connections' tasks).
    // Owned by whoever owns the client, which keeps it while the client and the streams it
    // handed out live and destroys it after them (that stops and joins every task). The client
    // keeps only a weak reference, so no task can end up joining its own runner. Without one
    // every prompt fails as its outcome unavailable.
    std::weak_ptr<core::TaskRunner> task_runner;
    // Time limits of the connections this client builds.
    ConnectionSettings connection_settings;
    AcpRpcSettings rpc_settings;

    // The policy's shared directories; none for Grok or without a policy.
    std::vector<std::filesystem::path> additional_directories(const domain::AgentType& agent_type) const;
};

namespace options {

// {"name": diagnostic name, "subsystem": "acp"} with "sessionId" and "error" when given.
nlohmann::json diagnostic_meta(const domain::AgentType& agent_type, const std::optional<std::string>& session_id,
                               const std::optional<std::string>& error);

}  // namespace options

}  // namespace talvaro::agent_client
