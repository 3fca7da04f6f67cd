#pragma once

// The agent runtimes as the agent client sees them: every check, preparation, model selection and
// permission handler the client asks for is the product's own (claude/, codex/, grok/,
// model_selection/).

#include "agent_client/agent_runtime_contracts/agent_runtime_services.hpp"
#include "agent_runtimes/claude/claude_configuration.hpp"
#include "agent_runtimes/codex/codex_command.hpp"
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"
#include "agent_runtimes/grok/grok_auth_refresh.hpp"

#include <memory>
#include <string>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes {

// What tests change; the application keeps the defaults.
struct ProductAgentRuntimeSettings {
    // The SHA-256 the Codex adapter's entry script must have.
    std::string codex_adapter_digest = std::string(codex::kVerifiedCodexAdapterDigest);
    codex::CodexSystemPaths codex_system_paths;
    claude::ClaudeManagedSettingsPaths claude_managed_settings;
    grok::GrokAuthRefreshSettings grok_refresh;
    std::shared_ptr<logging::MainLog> log;  // required
};

class ProductAgentRuntimes final : public agent_client::AgentRuntimeServices {
public:
    explicit ProductAgentRuntimes(ProductAgentRuntimeSettings settings = {});

    core::Result<void, agent_client::AgentClientError>
    verify_codex_command(const agent_client::AcpProcessCommand& command) const override;
    core::Result<void, agent_client::AgentClientError>
    prepare_codex_sandbox_environment(agent_client::EnvironmentMap& environment,
                                      const std::filesystem::path& working_directory,
                                      const std::vector<std::filesystem::path>& writable_roots,
                                      const std::vector<std::filesystem::path>& extra_paths) const override;
    core::Result<void, agent_client::AgentClientError>
    reject_claude_configurations(const std::filesystem::path& workspace) const override;
    core::Result<void, agent_client::AgentClientError>
    verify_claude_runtime_settings(const std::filesystem::path& config_directory) const override;
    core::Result<void, agent_client::AgentClientError>
    prepare_model_selection_runtime(const domain::AgentType& agent_type,
                                    const agent_client::EnvironmentMap& environment) const override;
    core::Result<domain::SupportedModelConfigurations, agent_client::AgentClientError> set_agent_model_selection(
        const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& configuration,
        const std::shared_ptr<agent_client::AcpRpc>& rpc, const std::optional<std::string>& session_id) const override;
    // Claude Code: the workspace handler over every writable root, protecting git metadata and the
    // read-only paths; Codex: over every writable root with the git metadata grant; Grok: its own
    // handler, none without a broker.
    std::shared_ptr<const agent_client::PermissionHandler>
    permission_handler(domain::AgentProductName product, const agent_client::PermissionRoots& roots,
                       const std::optional<agent_client::AgentInteractionBroker>& broker) const override;

    // Grok.
    core::Result<void, agent_client::AgentClientError>
    prepare_grok_sandbox_environment(agent_client::EnvironmentMap& environment,
                                     const agent_client::AgentSandboxPolicy& policy) const override;
    agent_client::SavedTokenExpiry
    log_saved_token_expiry(std::string_view label, std::string_view session_id,
                           const agent_client::EnvironmentMap& environment) const override;
    core::Result<agent_client::GrokAuthRefresh, agent_client::AgentClientError>
    refresh_grok_auth(const agent_client::AcpProcessCommand& command,
                      const agent_client::EnvironmentMap& environment) const override;
    // Removes a Grok process's session temporary folder; a failure is logged as
    // "grok:session-temp:release-failed" with the error's text.
    void release_agent_process(domain::AgentProductName product, const agent_client::EnvironmentMap& environment,
                               const agent_client::AgentSandboxPolicy& policy) const override;

private:
    logging::MainLog& log() const;

    ProductAgentRuntimeSettings settings_;
};

}  // namespace talvaro::agent_runtimes
