#pragma once

// A stand-in for the agent runtimes: accepts any adapter command, prepares nothing beyond what
// the client checks, and selects models through the "model" configuration option. For tests and
// the test tools; each behaviour can be switched to a failure.

#include "agent_client/agent_runtime_contracts/agent_runtime_services.hpp"
#include "core/result.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_client::testing {

class StandInAgentRuntime final : public AgentRuntimeServices {
public:
    // Failures to report instead of succeeding; set before the runtime is used.
    std::optional<std::string> codex_command_rejection;
    std::optional<std::string> codex_sandbox_failure;
    std::optional<std::string> grok_sandbox_failure;
    std::optional<std::string> claude_settings_failure;
    std::optional<AgentClientError> grok_refresh_failure;
    // The answer of a refresh that does not fail.
    std::atomic<GrokAuthRefresh> grok_refresh_answer{GrokAuthRefresh::Refreshed};
    std::atomic<SavedTokenExpiry> token_expiry{SavedTokenExpiry::Unknown};

    core::Result<void, AgentClientError> verify_codex_command(const AcpProcessCommand& command) const override;
    core::Result<void, AgentClientError>
    prepare_codex_sandbox_environment(EnvironmentMap& environment, const std::filesystem::path& working_directory,
                                      const std::vector<std::filesystem::path>& writable_roots,
                                      const std::vector<std::filesystem::path>& extra_paths) const override;
    core::Result<void, AgentClientError>
    prepare_grok_sandbox_environment(EnvironmentMap& environment, const AgentSandboxPolicy& policy) const override;
    // Refuses the workspace's own Claude settings and MCP file when one exists.
    core::Result<void, AgentClientError>
    reject_claude_configurations(const std::filesystem::path& workspace) const override;
    core::Result<void, AgentClientError>
    verify_claude_runtime_settings(const std::filesystem::path& config_directory) const override;
    core::Result<void, AgentClientError>
    prepare_model_selection_runtime(const domain::AgentType& agent_type,
                                    const EnvironmentMap& environment) const override;
    // "session/set_config_option" "model" with the provider's model id, confirmed by its
    // "configOptions".
    core::Result<domain::SupportedModelConfigurations, AgentClientError> set_agent_model_selection(
        const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& configuration,
        const std::shared_ptr<AcpRpc>& rpc, const std::optional<std::string>& session_id) const override;
    SavedTokenExpiry log_saved_token_expiry(std::string_view label, std::string_view session_id,
                                            const EnvironmentMap& environment) const override;
    core::Result<GrokAuthRefresh, AgentClientError> refresh_grok_auth(const AcpProcessCommand& command,
                                                                      const EnvironmentMap& environment) const override;
    // Records each release and then calls `on_release` with it.
    void release_agent_process(domain::AgentProductName product, const EnvironmentMap& environment,
                               const AgentSandboxPolicy& policy) const override;
    // Every request goes to the broker as it is; none without a broker.
    std::shared_ptr<const PermissionHandler>
    permission_handler(domain::AgentProductName product, const PermissionRoots& roots,
                       const std::optional<AgentInteractionBroker>& broker) const override;

    std::size_t model_selections() const noexcept { return model_selections_.load(); }
    std::size_t grok_refreshes() const noexcept { return grok_refreshes_.load(); }
    std::vector<PermissionRoots> permission_roots() const;

    struct Release {
        domain::AgentProductName product;
        EnvironmentMap environment;
        std::filesystem::path workspace;
    };
    std::vector<Release> releases() const;
    std::function<void(const Release&)> on_release;  // set before the runtime is used

private:
    mutable std::atomic<std::size_t> model_selections_{0};
    mutable std::atomic<std::size_t> grok_refreshes_{0};
    mutable std::mutex mutex_;
    mutable std::vector<PermissionRoots> roots_;
    mutable std::vector<Release> releases_;
};

}  // namespace talvaro::agent_client::testing
