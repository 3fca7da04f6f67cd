/*
 * Passes the agent client's requests on to the Claude, Codex, Grok and model selection functions,
 * adding the stored setting each of them needs, such as a digest, system paths or the log. The
 * settings are fixed in the constructor and the methods are const, so one call does not alter the
 * settings another uses. The permission handler is chosen here by product, and releasing a process
 * does work for Grok only. Errors go back to the caller unchanged, except a failed release, which
 * is logged and dropped.
 */
#include "agent_runtimes/product_agent_runtimes.hpp"

#include "agent_runtimes/claude/claude_configuration.hpp"
#include "agent_runtimes/claude/detail/claude_permission_handler.hpp"
#include "agent_runtimes/codex/detail/codex_permission_handler.hpp"
#include "agent_runtimes/grok/detail/grok_permission_handler.hpp"
#include "agent_runtimes/grok/detail/grok_token_diagnostics.hpp"
#include "agent_runtimes/grok/grok_sandbox_configuration.hpp"
#include "agent_runtimes/model_selection/detail/prepare_model_selection_runtime.hpp"
#include "agent_runtimes/model_selection/detail/set_agent_model_selection.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_runtimes {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

ProductAgentRuntimes::ProductAgentRuntimes(ProductAgentRuntimeSettings settings) : settings_(std::move(settings))
{
    // Required once here, so that log() can dereference the pointer without a test at each call.
    settings_.log = logging::require_log(std::move(settings_.log), "ProductAgentRuntimes");
}

// The reference is good for as long as this object holds the pointer. A function that wants shared
// ownership is given settings_.log instead.
logging::MainLog& ProductAgentRuntimes::log() const
{
    return *settings_.log;
}

// The expected digest comes from the settings, which lets a test accept an entry script of its
// own.
core::Result<void, AgentClientError>
ProductAgentRuntimes::verify_codex_command(const agent_client::AcpProcessCommand& command) const
{
    return codex::verify_codex_command(command, settings_.codex_adapter_digest);
}

// The caller's own map is handed on for changing. An error is returned without restoring the map
// here, so do not rely on its contents after a failure.
core::Result<void, AgentClientError>
ProductAgentRuntimes::prepare_codex_sandbox_environment(agent_client::EnvironmentMap& environment,
                                                        const std::filesystem::path& working_directory,
                                                        const std::vector<std::filesystem::path>& writable_roots,
                                                        const std::vector<std::filesystem::path>& extra_paths) const
{
    return codex::prepare_codex_sandbox_environment(environment, working_directory, writable_roots, extra_paths,
                                                    settings_.codex_system_paths);
}

core::Result<void, AgentClientError>
ProductAgentRuntimes::reject_claude_configurations(const std::filesystem::path& workspace) const
{
    return claude::reject_claude_configurations(workspace, settings_.claude_managed_settings);
}

core::Result<void, AgentClientError>
ProductAgentRuntimes::verify_claude_runtime_settings(const std::filesystem::path& config_directory) const
{
    return claude::verify_claude_runtime_settings(config_directory);
}

// Reads the environment without changing it, so for Claude Code CLAUDE_CONFIG_DIR has to be in the
// map before this call.
core::Result<void, AgentClientError>
ProductAgentRuntimes::prepare_model_selection_runtime(const domain::AgentType& agent_type,
                                                      const agent_client::EnvironmentMap& environment) const
{
    return model_selection::prepare_model_selection_runtime(agent_type, environment);
}

core::Result<domain::SupportedModelConfigurations, AgentClientError> ProductAgentRuntimes::set_agent_model_selection(
    const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& configuration,
    const std::shared_ptr<agent_client::AcpRpc>& rpc, const std::optional<std::string>& session_id) const
{
    // Takes the shared pointer itself, since the function checks and holds the log on its own.
    return model_selection::set_agent_model_selection(agent_type, configuration, rpc, session_id, settings_.log);
}

// Claude Code and Codex take the broker as an optional and are built with or without one. A caller
// has to expect a null handler for Grok without a broker.
std::shared_ptr<const agent_client::PermissionHandler>
ProductAgentRuntimes::permission_handler(domain::AgentProductName product, const agent_client::PermissionRoots& roots,
                                         const std::optional<agent_client::AgentInteractionBroker>& broker) const
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode:
        return claude::claude_permission_handler_with_git(roots.writable_roots, roots.git_metadata_paths,
                                                          roots.read_only_paths, broker);
    case domain::AgentProductName::Codex:
        return codex::codex_permission_handler_with_git(roots.writable_roots, roots.git_metadata_paths, broker);
    case domain::AgentProductName::GrokBuild:
        // The Grok handler takes the broker itself, so the dereference below depends on this test.
        if (!broker)
            return nullptr;
        return grok::grok_permission_handler(roots.writable_roots, roots.git_metadata_paths, roots.read_only_paths,
                                             *broker);
    }
    // Reached only for a value outside the listed products. The switch has no default, so a
    // compiler can warn when a new product lacks a case.
    return nullptr;
}

// Grok.

core::Result<void, AgentClientError>
ProductAgentRuntimes::prepare_grok_sandbox_environment(agent_client::EnvironmentMap& environment,
                                                       const agent_client::AgentSandboxPolicy& policy) const
{
    return grok::prepare_grok_sandbox_environment_for_client(environment, policy);
}

agent_client::SavedTokenExpiry
ProductAgentRuntimes::log_saved_token_expiry(std::string_view label, std::string_view session_id,
                                             const agent_client::EnvironmentMap& environment) const
{
    // An empty id stands for no session and becomes nullopt; an id such as "s1" is passed on as a
    // view of the caller's text, without a copy.
    const auto session = session_id.empty() ? std::nullopt : std::optional<std::string_view>(session_id);
    return grok::log_saved_token_expiry(environment, label, session, log());
}

core::Result<agent_client::GrokAuthRefresh, AgentClientError>
ProductAgentRuntimes::refresh_grok_auth(const agent_client::AcpProcessCommand& command,
                                        const agent_client::EnvironmentMap& environment) const
{
    return grok::refresh_grok_auth(command, environment, log(), settings_.grok_refresh);
}

void ProductAgentRuntimes::release_agent_process(domain::AgentProductName product,
                                                 const agent_client::EnvironmentMap& environment,
                                                 const agent_client::AgentSandboxPolicy& policy) const
{
    // Other products leave before the environment or the policy is read, so callers can release
    // any process without testing its product first.
    if (product != domain::AgentProductName::GrokBuild)
        return;
    // There is no result to return, so a failed removal ends as a warning and does not disturb the
    // caller's shutdown.
    if (auto released = grok::release_session_temp(environment, policy.runtime_home); !released)
        log().warn("grok:session-temp:release-failed", {{"error", released.error().display()}, {"subsystem", "acp"}});
}

}  // namespace talvaro::agent_runtimes
