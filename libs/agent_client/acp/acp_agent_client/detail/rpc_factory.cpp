/*
 * Supplies what a session start launches and the connection it talks over. command runs first,
 * while the environment is being prepared; create follows once that environment is complete, and
 * ties the client's permission and question handlers to the connection. The connection comes from
 * the override in the options when there is one, else it is a JSON-RPC client over a process.
 */
#include "agent_client/acp/acp_agent_client/detail/rpc_factory.hpp"

#include "agent_client/acp/acp_agent_client/detail/interaction_handlers.hpp"
#include "agent_client/acp/detail/acp_interaction_requests.hpp"
#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "domain/contracts/agent_type_diagnostic_name.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_client::rpc_factory {

AgentClientError unavailable(const AcpAgentClient::Impl& client)
{
    client.log().error("Cannot start ACP session: managed runtime is unavailable",
                       client.diagnostic_meta(std::nullopt, std::string(kCommandUnavailableMessage)));
    return AgentClientError::local(AgentClientErrorCode::UnavailableRuntime, std::string(kCommandUnavailableMessage));
}

core::Result<AcpProcessCommand, AgentClientError> command(const AcpAgentClient::Impl& client)
{
    const auto& options = client.options();
    if (!options.adapter_command)
        return std::unexpected(unavailable(client));
    // The runtime checks the very copy that is handed out for the launch; the options keep their
    // own.
    AcpProcessCommand copy = *options.adapter_command;
    const auto& product = client.agent_type().product;
    if (product && product->name == domain::AgentProductName::Codex)
        TRY(options.runtime->verify_codex_command(copy));
    return copy;
}

std::shared_ptr<AcpRpc> create(const AcpAgentClient::Impl& client, AcpProcessCommand command,
                               EnvironmentMap environment)
{
    const auto& options = client.options();
    std::string name = domain::agent_type_diagnostic_name(client.agent_type());
    auto permissions = interaction_handlers::permission_handler(client);
    auto questions = interaction_handlers::elicitation_handler(client);
    // An override gets the command, name, environment and handlers only; the working directory,
    // exit callback and connection settings below belong to the process connection.
    if (options.connection_override)
        return (*options.connection_override)(std::move(command), std::move(name), std::move(environment),
                                              std::move(permissions), std::move(questions));
    std::optional<std::filesystem::path> working_directory;
    // Where the process runs; the session's working directory travels separately in
    // AcpStartOptions.
    if (options.sandbox_policy)
        working_directory = options.sandbox_policy->workspace;
    std::function<void()> after_exit;
    // The callback owns copies of all it uses, so it does not depend on the client still existing,
    // and the environment must be copied because the original is moved into the process options
    // below. The conditions match those of spawn_environment::release_prepared, which does the
    // same release while there is no process.
    if (options.runtime && options.sandbox_policy && client.agent_type().product)
        after_exit = [runtime = options.runtime, product = client.agent_type().product->name, environment = environment,
                      policy = *options.sandbox_policy] {
            runtime->release_agent_process(product, environment, policy);
        };
    AcpProcessOptions process{std::move(command), std::move(name), std::move(working_directory), std::move(environment),
                              std::move(after_exit)};
    ConnectionSettings connection = options.connection_settings;
    // Explicit connection settings win; the client's own log and task runner only fill gaps.
    if (!connection.log)
        connection.log = options.log;
    if (connection.task_runner.expired())
        connection.task_runner = options.task_runner;
    // Built before the call: `connection` is moved into it, and arguments have no order.
    AcpInteractionRequests interactions(std::move(permissions), std::move(questions), connection.log);
    return AcpJsonRpcClient::create(std::move(process), std::move(interactions), std::move(connection),
                                    options.rpc_settings);
}

}  // namespace talvaro::agent_client::rpc_factory
