#pragma once

// What the agent client asks of the agent runtimes: the per-product checks and preparations
// before a process starts, the Grok sign-in checks, model selection and the per-product
// permission handlers. The runtimes implement it; the client holds it through its options.
// "Runtime" here means the agent runtimes, the per-product agent programs and their preparation
// (libs/agent_runtimes) - not a connection's life (AcpRuntime) nor a launch environment
// (app_runtime_env).

#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

class AcpRpc;

// What the saved Grok sign-in says about its tokens.
enum class SavedTokenExpiry { Expired, NotExpired, Unknown };

// What a Grok sign-in refresh that did not find the Host signed out achieved: NotRefreshed
// covers a run that timed out, could not start or exited unsuccessfully, and a skipped refresh.
enum class GrokAuthRefresh { Refreshed, NotRefreshed };

// The roots a product's permission handler checks requests against.
struct PermissionRoots {
    std::vector<std::filesystem::path> writable_roots;
    std::vector<std::filesystem::path> git_metadata_paths;
    std::vector<std::filesystem::path> read_only_paths;
};

class AgentRuntimeServices {
public:
    virtual ~AgentRuntimeServices() = default;

    // Every failure is a local error the client reports as it is; the code of each is given below.

    // Nothing when the command is the verified app-managed Codex adapter; else the reason
    // (UnavailableRuntime).
    virtual core::Result<void, AgentClientError> verify_codex_command(const AcpProcessCommand& command) const = 0;

    // Prepares the workspace's private temporary and npm folders and sets the Codex variables
    // (its sandbox document among them); nothing is written to the Codex home. `extra_paths`: the
    // read-only paths, then the host-tool paths. Failures: UnavailableRuntime.
    virtual core::Result<void, AgentClientError>
    prepare_codex_sandbox_environment(EnvironmentMap& environment, const std::filesystem::path& working_directory,
                                      const std::vector<std::filesystem::path>& writable_roots,
                                      const std::vector<std::filesystem::path>& extra_paths) const = 0;

    // Failures: UnsupportedCapability.
    virtual core::Result<void, AgentClientError>
    prepare_grok_sandbox_environment(EnvironmentMap& environment, const AgentSandboxPolicy& policy) const = 0;

    // Nothing when none of the Claude configuration sources the application does not manage
    // exists for a launch in `workspace` (the workspace's own, the machine's managed settings);
    // else the reason (UnsupportedCapability).
    virtual core::Result<void, AgentClientError>
    reject_claude_configurations(const std::filesystem::path& workspace) const = 0;
    // Nothing when the settings file in the "CLAUDE_CONFIG_DIR" directory holds only managed keys;
    // else the reason (UnsupportedCapability).
    virtual core::Result<void, AgentClientError>
    verify_claude_runtime_settings(const std::filesystem::path& config_directory) const = 0;

    // The files a later model selection of the product needs.
    virtual core::Result<void, AgentClientError>
    prepare_model_selection_runtime(const domain::AgentType& agent_type, const EnvironmentMap& environment) const = 0;

    // Applies the configuration to the live session and confirms it; the configuration applied.
    // Without a session: "No active session — call start() first".
    virtual core::Result<domain::SupportedModelConfigurations, AgentClientError> set_agent_model_selection(
        const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& configuration,
        const std::shared_ptr<AcpRpc>& rpc, const std::optional<std::string>& session_id) const = 0;

    virtual SavedTokenExpiry log_saved_token_expiry(std::string_view label, std::string_view session_id,
                                                    const EnvironmentMap& environment) const = 0;
    // Refreshed or NotRefreshed; the AuthRequired error "Grok sign-in has expired. Sign in to
    // Grok again." when Grok answers that nobody is signed in.
    virtual core::Result<GrokAuthRefresh, AgentClientError>
    refresh_grok_auth(const AcpProcessCommand& command, const EnvironmentMap& environment) const = 0;

    // Releases what the launch prepared for one agent process once that process has exited and
    // been reaped (the Grok session's temporary folder); `environment` is the process's own.
    // Runs on whichever thread let the process go; failures are the runtime's to log.
    virtual void release_agent_process(domain::AgentProductName /*product*/, const EnvironmentMap& /*environment*/,
                                       const AgentSandboxPolicy& /*policy*/) const
    {
    }

    // The product's permission handler; none answers every request cancelled.
    virtual std::shared_ptr<const PermissionHandler>
    permission_handler(domain::AgentProductName product, const PermissionRoots& roots,
                       const std::optional<AgentInteractionBroker>& broker) const = 0;
};

}  // namespace talvaro::agent_client
