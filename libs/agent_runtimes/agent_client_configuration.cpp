/*
 * Turns an agent type and the caller's options into a ready ACP client. configure_client does the
 * main work in a fixed order: check the product and Node, resolve the command, complete the
 * environment, prepare the workspace, build up the sandbox policy, then let session_options fill
 * in the client options. build_client logs the result and constructs the client.
 * create_agent_client_with_api_key_store is a second entrance that disables interactive sign-in,
 * adds a key callback for products other than Codex and then goes through build_client. Failures
 * travel back as AgentClientError values, and the first one ends the sequence.
 */
#include "agent_runtimes/agent_client_configuration.hpp"

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/acp/agent_workspaces.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_runtimes/agent_project_toolchain.hpp"
#include "agent_runtimes/agent_session_configuration.hpp"
#include "agent_runtimes/claude/claude_command.hpp"
#include "agent_runtimes/codex/codex_command.hpp"
#include "agent_runtimes/detail/agent_api_key_configuration.hpp"
#include "agent_runtimes/detail/agent_auth_recovery.hpp"
#include "agent_runtimes/detail/agent_client_logging.hpp"
#include "agent_runtimes/grok/grok_auth_login.hpp"
#include "agent_runtimes/grok/grok_command.hpp"
#include "agent_runtimes/sandbox/detail/sandbox_policy.hpp"
#include "agent_runtimes/sandbox/sandbox_environment.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"
#include "logging/main_log.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;
using agent_client::AcpAgentClientOptions;
using agent_client::AcpProcessCommand;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::EnvironmentMap;
using domain::AgentProductName;

namespace {

AgentClientError failure(AgentClientErrorCode code, std::string message)
{
    return AgentClientError::local(code, std::move(message));
}

// Identifier spelling for no_client_error, as opposed to the readable names of product_label:
// GrokBuild here, "Grok" there. The switch has no default, so a compiler can warn about an
// unhandled enumerator; the empty string covers values outside the enum.
std::string_view product_variant(AgentProductName product)
{
    switch (product) {
    case AgentProductName::ClaudeCode: return "ClaudeCode";
    case AgentProductName::Codex: return "Codex";
    case AgentProductName::GrokBuild: return "GrokBuild";
    }
    return "";
}

std::string_view product_label(AgentProductName product)
{
    switch (product) {
    case AgentProductName::ClaudeCode: return "Claude Code";
    case AgentProductName::Codex: return "Codex";
    case AgentProductName::GrokBuild: return "Grok";
    }
    return "";
}

std::string_view protocol_variant(domain::AgentProtocol protocol)
{
    switch (protocol) {
    case domain::AgentProtocol::Acp: return "Acp";
    case domain::AgentProtocol::Mcp: return "Mcp";
    case domain::AgentProtocol::DirectApi: return "DirectApi";
    }
    return "";
}

// Fails for ClaudeCode and Codex when Node cannot be resolved. GrokBuild passes without it and
// gets an empty path. The callers here use this purely as an early check and drop the path;
// resolve_command looks Node up for itself.
core::Result<fs::path, AgentClientError> managed_node(AgentProductName product, const RuntimePaths& paths)
{
    auto node = paths.resolve_node_executable();
    if (!node && product != AgentProductName::GrokBuild)
        return std::unexpected(failure(AgentClientErrorCode::UnavailableRuntime, std::string(kManagedNodeUnavailable)));
    return node.value_or(fs::path());
}

// Two paths name the same place once resolved; two that cannot be resolved count as the same.
bool same_resolved_place(const fs::path& a, const fs::path& b)
{
    std::error_code a_error;
    std::error_code b_error;
    const fs::path resolved_a = fs::canonical(a, a_error);
    const fs::path resolved_b = fs::canonical(b, b_error);
    // With one failure the result is false, with two it is true. canonical() needs an existing
    // path, so an existing workspace never matches a missing directory.
    if (a_error || b_error)
        return a_error && b_error;
    return core::same_path(resolved_a, resolved_b);
}

std::unexpected<AgentClientError> sandbox_error(const agent_client::IoError& error)
{
    return std::unexpected(factory_error("Failed to prepare the Agent sandbox policy", error));
}

// Presence alone counts, whatever the value: NO_BROWSER set to "0" or to nothing still means no
// browser. The process environment and the agent's own are both consulted.
bool no_browser(const EnvironmentMap& runtime_environment)
{
    return std::getenv("NO_BROWSER") != nullptr || runtime_environment.contains("NO_BROWSER");
}

// Picks the handler that signs the user in again, or null for none. The order of the checks is the
// precedence: a disabled interactive login beats even a handler supplied by the caller, and a
// supplied handler beats the product's own and needs no resolved command.
std::shared_ptr<const agent_client::ReloginHandler>
recovery_handler(AgentProductName product, const agent_client::CreateAgentClientOptions& options,
                 const std::optional<AcpProcessCommand>& command, const EnvironmentMap& runtime_environment,
                 const std::shared_ptr<logging::MainLog>& log)
{
    if (options.interactive_login == false)
        return nullptr;
    if (options.auth_recovery)
        return options.auth_recovery;
    if (!command)
        return nullptr;
    // Codex gets no handler of its own, so it has one only if the caller supplied it. ClaudeCode
    // needs a browser to be allowed, and GrokBuild has its own test of whether a login can run.
    switch (product) {
    case AgentProductName::ClaudeCode:
        if (no_browser(runtime_environment))
            return nullptr;
        return agent_auth_recovery::recover_auth(*command, runtime_environment, product, log);
    case AgentProductName::Codex: return nullptr;
    case AgentProductName::GrokBuild:
        if (!grok::can_run_grok_login(command, runtime_environment))
            return nullptr;
        return agent_auth_recovery::recover_auth(*command, runtime_environment, product, log);
    }
    return nullptr;
}

}  // namespace

// Names the product's workspace. Not interchangeable with runtime_directory_name: ClaudeCode is
// "claude-code" here and "claude" there. Changing a string makes the client use a different
// directory from the one already on disk.
std::string_view workspace_name(AgentProductName product)
{
    switch (product) {
    case AgentProductName::ClaudeCode: return "claude-code";
    case AgentProductName::Codex: return "codex";
    case AgentProductName::GrokBuild: return "grok-build";
    }
    return "";
}

std::string_view runtime_directory_name(AgentProductName product)
{
    switch (product) {
    case AgentProductName::ClaudeCode: return "claude";
    case AgentProductName::Codex: return "codex";
    case AgentProductName::GrokBuild: return "grok-build";
    }
    return "";
}

// Wraps an I/O failure as UnavailableRuntime, with text of the form "context: cause".
// sandbox_error and the workspace and toolchain steps of configure_client share it.
AgentClientError factory_error(std::string_view context, const agent_client::IoError& error)
{
    return failure(AgentClientErrorCode::UnavailableRuntime, std::string(context) + ": " + error.display());
}

// Codex over MCP reads "No client for Some(Codex) via Mcp"; an agent type without a product reads
// "None" in place of the product.
AgentClientError no_client_error(const domain::AgentType& agent_type)
{
    const std::string product =
        agent_type.product ? "Some(" + std::string(product_variant(agent_type.product->name)) + ")" : "None";
    return failure(AgentClientErrorCode::UnsupportedCapability,
                   "No client for " + product + " via " + std::string(protocol_variant(agent_type.protocol)));
}

// Rejects a path that is not valid UTF-8 instead of replacing bytes, since altered text would name
// a different place.
core::Result<std::string, AgentClientError> path_string(const fs::path& path)
{
    if (!core::is_valid_utf8(path.native()))
        return std::unexpected(
            failure(AgentClientErrorCode::UnsupportedCapability, std::string(kWorkspacePathNotUtf8)));
    return path.native();
}

// An empty result means that no command could be determined, which is not an error at this point:
// configure_client passes it on, and recovery_handler then offers no handler of its own. GrokBuild
// is resolved without Node.
std::optional<AcpProcessCommand> resolve_command(AgentProductName product, const RuntimePaths& paths)
{
    const auto node = paths.resolve_node_executable();
    switch (product) {
    case AgentProductName::ClaudeCode:
        if (!node)
            return std::nullopt;
        return claude::resolve_claude_command(paths.data_root, *node);
    case AgentProductName::Codex:
        if (!node)
            return std::nullopt;
        return codex::resolve_codex_command(paths.data_root, node->string());
    case AgentProductName::GrokBuild: return grok::resolve_grok_command(paths.data_root);
    }
    return std::nullopt;
}

core::Result<EnvironmentMap, AgentClientError>
supplied_environment(AgentProductName product, const agent_client::CreateAgentClientOptions& options)
{
    auto environment = sandbox_environment::agent_environment(product, options.environment);
    // The message is built before the error is moved into caused_by, because the object expression
    // of a call is evaluated before its arguments. The same pattern is used in the other
    // environment failures.
    if (!environment)
        return std::unexpected(failure(AgentClientErrorCode::UnavailableRuntime,
                                       "Failed to prepare the Agent environment: " + environment.error().display())
                                   .caused_by(std::move(environment.error())));
    // Set after the caller's environment has been taken in, so it replaces any value given there.
    if (product == AgentProductName::Codex && options.interactive_login == false)
        (*environment)["NO_BROWSER"] = "1";
    return std::move(*environment);
}

// Completes the supplied environment with the product's home directory under data_root. The
// command is passed along for ClaudeCode and Codex, not for GrokBuild. The result replaces the
// supplied environment in configure_client, so later steps see the completed one.
core::Result<EnvironmentMap, AgentClientError> runtime_environment(AgentProductName product,
                                                                   const EnvironmentMap& environment,
                                                                   const std::optional<AcpProcessCommand>& command,
                                                                   const fs::path& data_root)
{
    namespace env = agent_client::app_runtime_env;
    core::Result<EnvironmentMap, agent_client::IoError> completed = EnvironmentMap{};
    switch (product) {
    case AgentProductName::ClaudeCode:
        completed =
            env::claude_runtime_env_with_home(environment, command, data_root / std::string(agent_client::kClaudeHome));
        break;
    case AgentProductName::Codex:
        completed =
            env::codex_runtime_env_with_home(environment, command, data_root / std::string(agent_client::kCodexHome));
        break;
    case AgentProductName::GrokBuild:
        completed = env::grok_runtime_env_with_home(environment, data_root / std::string(agent_client::kGrokHome));
        break;
    }
    if (!completed)
        return std::unexpected(
            failure(AgentClientErrorCode::UnavailableRuntime,
                    "Failed to prepare the agent runtime environment: " + completed.error().display())
                .caused_by(std::move(completed.error())));
    return std::move(*completed);
}

// Combines product defaults, caller options and the finished policy into client options. The
// policy must be complete on entry, because its directories are copied into the session document
// here and a path added later would be missing from it.
core::Result<AcpAgentClientOptions, AgentClientError>
session_options(AgentProductName product, const agent_client::CreateAgentClientOptions& options,
                const agent_client::AgentSandboxPolicy& policy, const std::optional<AcpProcessCommand>& command,
                const EnvironmentMap& runtime_environment, const std::shared_ptr<logging::MainLog>& log)
{
    auto defaults = agent_session_configuration::product_defaults(product);
    if (!options.common_skills.empty())
        return std::unexpected(failure(AgentClientErrorCode::UnavailableRuntime,
                                       "Failed to configure common skills: " + std::string(product_label(product)) +
                                           " common skills are not available in this build"));
    auto document = std::move(defaults.claude_code);
    std::vector<fs::path> extra_paths = policy.read_only_paths;
    extra_paths.insert(extra_paths.end(), policy.host_tool_paths.begin(), policy.host_tool_paths.end());
    // Checked just for products that have a session document. Without one the paths are not
    // written as text, so a name that is not UTF-8 is no obstacle.
    if (document) {
        // The document names these paths as text; a path that is not UTF-8 could not be named.
        for (const std::vector<fs::path>* paths : {&policy.shared_directories, &std::as_const(extra_paths)})
            for (const auto& path : *paths)
                if (!core::is_valid_utf8(path.native()))
                    return std::unexpected(
                        failure(AgentClientErrorCode::UnsupportedCapability, std::string(kSandboxPathNotUtf8)));
    }
    // Both calls extend the document in place, so they must come before it is moved into the
    // client below.
    agent_session_configuration::authorize_workspace(document, policy.workspace, runtime_environment);
    agent_session_configuration::authorize_shared_directories(document, policy.shared_directories, extra_paths);
    auto relogin = recovery_handler(product, options, command, runtime_environment, log);
    const std::string workspace = TRY(path_string(policy.workspace));

    AcpAgentClientOptions client;
    for (const auto& skill : options.common_skills)
        client.common_skills.emplace_back(skill.name, skill.text);
    client.working_directory = workspace;
    client.adapter_command = command;
    client.session_mode_id = options.session_mode.value_or(defaults.session_mode_id);
    client.sandbox_policy = policy;
    client.interaction_context = options.interaction_context;
    client.claude_code_session_defaults = std::move(document);
    client.disable_built_in_tools = defaults.disable_built_in_tools;
    client.environment = runtime_environment;
    client.interaction_broker = options.interaction_broker;
    client.relogin_handler = std::move(relogin);
    // The instruction mode follows the session dialect when one is given, while the other defaults
    // stay with the product. A Codex client with a ClaudeCode dialect takes ClaudeCode's
    // instruction mode but keeps Codex's session mode default and built-in tool setting.
    client.instruction_mode =
        agent_session_configuration::product_defaults(options.session_dialect.value_or(product)).instruction_mode;
    return client;
}

core::Result<AcpAgentClientOptions, AgentClientError>
configure_client(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
                 const agent_client::CreateAgentClientOptions& options,
                 std::shared_ptr<const agent_client::EnvironmentProvider> api_key_environment)
{
    if (agent_type.protocol != domain::AgentProtocol::Acp || !agent_type.product)
        return std::unexpected(no_client_error(agent_type));
    const AgentProductName product = agent_type.product->name;
    const RuntimePaths& paths = factory.paths();
    const fs::path& root = paths.data_root;
    // Checked before the workspace is prepared, so a missing Node is reported first and not hidden
    // behind a later failure.
    TRY(managed_node(product, paths));
    const auto command = resolve_command(product, paths);
    auto environment = TRY(supplied_environment(product, options));
    environment = TRY(runtime_environment(product, environment, command, root));

    auto workspace = agent_client::acp_workspace::agent_neutral_workspace_at(root, workspace_name(product),
                                                                             options.interaction_context);
    if (!workspace)
        return std::unexpected(factory_error("Failed to prepare the agent workspace", workspace.error()));
    const fs::path working_directory = options.working_directory.value_or(*workspace);
    // A caller may name the working directory but not choose another place. With no option given,
    // the workspace is compared with itself; a symbolic link to it also passes, because both sides
    // are resolved first.
    if (!same_resolved_place(working_directory, *workspace))
        return std::unexpected(
            failure(AgentClientErrorCode::UnsupportedCapability, std::string(kWorkingDirectoryNotWorkspace)));

    // For ClaudeCode this gives agent-runtimes/claude under the data root.
    const fs::path runtime_directory = root / "agent-runtimes" / std::string(runtime_directory_name(product));
    // The working directory is the workspace (a link to it included): the policy names it resolved.
    auto policy = sandbox_policy::new_policy(root, *workspace, runtime_directory);
    if (!policy)
        return sandbox_error(policy.error());
    // Shared directories go in before the toolchain step, which reads them back from the policy;
    // the paths it finds are then added to the same policy.
    policy = sandbox_policy::with_shared_directories(std::move(*policy), options.shared_directories);
    if (!policy)
        return sandbox_error(policy.error());

    auto toolchain =
        prepare_agent_project_toolchain(paths, environment, policy->shared_directories, factory.settings().toolchain);
    if (!toolchain)
        return std::unexpected(factory_error("Failed to prepare the Agent project toolchain", toolchain.error()));
    policy = sandbox_policy::with_read_only_paths(std::move(*policy), toolchain->read_only_paths);
    if (!policy)
        return sandbox_error(policy.error());
    policy = sandbox_policy::with_host_tool_paths(std::move(*policy), toolchain->host_tool_paths);
    policy = sandbox_policy::with_git_metadata_paths(std::move(*policy), toolchain->git_metadata_paths);
    if (!policy)
        return sandbox_error(policy.error());

    auto client = TRY(session_options(product, options, *policy, command, environment, factory.log()));
    // These fields come from the factory or the caller and do not depend on the product, so they
    // are set outside session_options.
    client.environment_provider = std::move(api_key_environment);
    client.runtime = factory.settings().runtime;
    client.log = factory.log();
    client.task_runner = factory.settings().task_runner;
    client.connection_settings = factory.settings().connection_settings;
    return client;
}

// Once configure_client has succeeded, agent_type.product is known to be set, so it can be
// dereferenced. The factory's log must not be null.
core::Result<std::shared_ptr<agent_client::AgentClient>, AgentClientError>
build_client(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
             const agent_client::CreateAgentClientOptions& options,
             std::shared_ptr<const agent_client::EnvironmentProvider> api_key_environment)
{
    auto client = TRY(configure_client(agent_type, factory, options, std::move(api_key_environment)));
    // Logged before the options are moved into the client, since it reads the command and
    // environment from them.
    log_runtime_selection(agent_type.product->name, client.adapter_command, client.environment, *factory.log());
    return std::make_shared<agent_client::AcpAgentClient>(agent_type, std::move(client));
}

// Builds a client that takes its key from the store. The protocol is not checked here, so a
// product with a protocol other than ACP is refused later, inside build_client, with the same kind
// of error as a missing product.
core::Result<std::shared_ptr<agent_client::AgentClient>, AgentClientError>
create_agent_client_with_api_key_store(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
                                       agent_client::CreateAgentClientOptions options,
                                       std::shared_ptr<api_key_storage::PersistentApiKeyStore> store)
{
    if (!agent_type.product)
        return std::unexpected(no_client_error(agent_type));
    const AgentProductName product = agent_type.product->name;
    const RuntimePaths& paths = factory.paths();
    TRY(managed_node(product, paths));
    auto command = resolve_command(product, paths);
    auto base = sandbox_environment::agent_environment(product, options.environment);
    if (!base)
        return std::unexpected(failure(AgentClientErrorCode::UnavailableRuntime,
                                       "Failed to prepare the Agent environment: " + base.error().display())
                                   .caused_by(std::move(base.error())));
    // This environment and command are for the key callback, which takes them over. build_client
    // works out its own pair for the client.
    auto environment = TRY(runtime_environment(product, *base, command, paths.data_root));
    std::shared_ptr<const agent_client::EnvironmentProvider> callback;
    // For Codex the callback stays null and the store is not handed on, so its client has no
    // environment provider.
    if (product != AgentProductName::Codex)
        callback = key_callback(std::move(store), std::move(command), std::move(environment), paths.data_root, product);
    // Clearing both settings makes recovery_handler return null, so an authentication failure does
    // not start an interactive sign-in. For Codex, the disabled login also makes
    // supplied_environment set NO_BROWSER.
    options.auth_recovery = nullptr;
    options.interactive_login = false;
    return build_client(agent_type, factory, options, std::move(callback));
}

}  // namespace talvaro::agent_runtimes
