/*
 * Answers the checks and preparations an agent client asks of its runtime from settings in public
 * fields: a failure field that is set becomes the error of its method, and otherwise the method
 * succeeds with little or no work. Model selection is the one method that talks to the agent, over
 * the RPC of the session it is given. Const methods still keep a record of their use: two atomic
 * counters, and the permission roots and releases in vectors under one mutex. The getters return
 * copies made under that mutex, so a test can read them while the client runs.
 */
#include "agent_client/testing/stand_in_agent_runtime.hpp"

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "domain/contracts/agent_type_diagnostic_name.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client::testing {

core::Result<void, AgentClientError> StandInAgentRuntime::verify_codex_command(const AcpProcessCommand&) const
{
    if (codex_command_rejection)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, *codex_command_rejection));
    return {};
}

core::Result<void, AgentClientError>
StandInAgentRuntime::prepare_codex_sandbox_environment(EnvironmentMap& environment, const std::filesystem::path&,
                                                       const std::vector<std::filesystem::path>& writable_roots,
                                                       const std::vector<std::filesystem::path>&) const
{
    if (codex_sandbox_failure)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, *codex_sandbox_failure));
    // Only the number of writable roots is passed on, so a policy with two roots gives "2". An
    // entry the environment already had under this name is overwritten.
    environment["TL_CODEX_WRITABLE_ROOTS"] = std::to_string(writable_roots.size());
    return {};
}

core::Result<void, AgentClientError>
StandInAgentRuntime::prepare_grok_sandbox_environment(EnvironmentMap&, const AgentSandboxPolicy&) const
{
    if (grok_sandbox_failure)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, *grok_sandbox_failure));
    return {};
}

core::Result<void, AgentClientError>
StandInAgentRuntime::reject_claude_configurations(const std::filesystem::path& workspace) const
{
    for (const auto& path :
         {workspace / ".claude/settings.json", workspace / ".claude/settings.local.json", workspace / ".mcp.json"}) {
        // With an error_code the check does not throw. The files are tried in the listed order and
        // the first one found is named in the error.
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnsupportedCapability,
                                                           "Unmanaged Claude configuration: " + path.string()));
    }
    return {};
}

core::Result<void, AgentClientError>
StandInAgentRuntime::verify_claude_runtime_settings(const std::filesystem::path&) const
{
    if (claude_settings_failure)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, *claude_settings_failure));
    return {};
}

core::Result<void, AgentClientError>
StandInAgentRuntime::prepare_model_selection_runtime(const domain::AgentType& agent_type,
                                                     const EnvironmentMap& environment) const
{
    // An agent type without a product passes, as does a product other than Claude Code.
    if (agent_type.product && agent_type.product->name == domain::AgentProductName::ClaudeCode &&
        !environment.contains("CLAUDE_CONFIG_DIR"))
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnsupportedCapability,
                                                       "Claude model settings require CLAUDE_CONFIG_DIR"));
    return {};
}

core::Result<domain::SupportedModelConfigurations, AgentClientError> StandInAgentRuntime::set_agent_model_selection(
    const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& configuration,
    const std::shared_ptr<AcpRpc>& rpc, const std::optional<std::string>& session_id) const
{
    // Refused before the counter moves, so model_selections() leaves out calls without a
    // connection or session.
    if (!rpc || !session_id)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kNoActiveSessionMessage)));
    // Counted before the request is sent: a selection the agent refuses or does not confirm counts
    // too.
    ++model_selections_;
    const std::string model(domain::provider_model_id(configuration));
    auto result = rpc->set_session_config_option(*session_id, "model", nlohmann::json(model), std::nullopt);
    // Only the message of the RPC error is kept; its code becomes ModelSelectionFailure whatever
    // went wrong on the way.
    if (!result)
        return std::unexpected(AgentClientError(AgentClientErrorCode::ModelSelectionFailure, result.error().message()));
    // Points into `result`, which must stay unchanged while the options are read. Null when the
    // answer has no "configOptions".
    const auto* options =
        result->is_object() && result->contains("configOptions") ? &(*result)["configOptions"] : nullptr;
    if (options && options->is_array()) {
        // An answer without an error is not enough: the agent must list the option "model" with
        // exactly the id that was sent, or the selection fails below.
        for (const auto& option : *options)
            if (option.is_object() && option.value("id", "") == "model" && option.value("currentValue", "") == model)
                return configuration;
    }
    return std::unexpected(
        AgentClientError(AgentClientErrorCode::ModelSelectionFailure,
                         domain::agent_type_diagnostic_name(agent_type) + " did not confirm the model " + model));
}

SavedTokenExpiry StandInAgentRuntime::log_saved_token_expiry(std::string_view, std::string_view,
                                                             const EnvironmentMap&) const
{
    return token_expiry.load();
}

core::Result<GrokAuthRefresh, AgentClientError> StandInAgentRuntime::refresh_grok_auth(const AcpProcessCommand&,
                                                                                       const EnvironmentMap&) const
{
    // Counts refreshes that were asked for, whether they fail, succeed or answer NotRefreshed.
    ++grok_refreshes_;
    if (grok_refresh_failure)
        return std::unexpected(*grok_refresh_failure);
    return grok_refresh_answer.load();
}

std::shared_ptr<const PermissionHandler>
StandInAgentRuntime::permission_handler(domain::AgentProductName, const PermissionRoots& roots,
                                        const std::optional<AgentInteractionBroker>& broker) const
{
    {
        // The roots are recorded before the broker is looked at, so a call that yields no handler
        // leaves its entry too.
        std::lock_guard lock(mutex_);
        roots_.push_back(roots);
    }
    if (!broker)
        return nullptr;
    // The handler captures its own copy of the broker and so does not depend on the caller's
    // optional staying alive.
    return std::make_shared<const PermissionHandler>(
        [broker = *broker](AgentPermissionRequest request, PermissionResponder responder) mutable {
            broker.receive(std::move(request), std::move(responder));
        });
}

std::vector<PermissionRoots> StandInAgentRuntime::permission_roots() const
{
    std::lock_guard lock(mutex_);
    return roots_;
}

void StandInAgentRuntime::release_agent_process(domain::AgentProductName product, const EnvironmentMap& environment,
                                                const AgentSandboxPolicy& policy) const
{
    Release release{product, environment, policy.workspace};
    {
        std::lock_guard lock(mutex_);
        releases_.push_back(release);
    }
    // Called after the lock is gone, so the callback may itself ask for releases() without a
    // deadlock. By then the release is already in the list.
    if (on_release)
        on_release(release);
}

std::vector<StandInAgentRuntime::Release> StandInAgentRuntime::releases() const
{
    std::lock_guard lock(mutex_);
    return releases_;
}

}  // namespace talvaro::agent_client::testing
