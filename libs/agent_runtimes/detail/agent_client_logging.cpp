/*
 * Describes the agent program and home a new client will use and writes that as one debug record.
 * runtime_selection_fields gathers the values and log_runtime_selection only passes them on. The
 * adapter's fields come from the command, while the provider's executable and home come from the
 * command or from single environment variables, depending on the product.
 */
#include "agent_runtimes/detail/agent_client_logging.hpp"

#include "agent_runtimes/agent_client_configuration.hpp"
#include "core/utf8.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::agent_runtimes {

namespace {

// A variable that is set but empty comes back as an empty string, not as nullopt, so its field is
// still written.
std::optional<std::string> variable(const agent_client::EnvironmentMap& environment, const char* name)
{
    const auto found = environment.find(name);
    if (found == environment.end())
        return std::nullopt;
    return found->second;
}

}  // namespace

nlohmann::json runtime_selection_fields(domain::AgentProductName product,
                                        const std::optional<agent_client::AcpProcessCommand>& command,
                                        const agent_client::EnvironmentMap& environment)
{
    nlohmann::json fields = {{"subsystem", "acp"}, {"provider", workspace_name(product)}};
    std::optional<std::string> executable;
    std::optional<std::string> home;
    if (command) {
        // A program path may hold arbitrary bytes, and the JSON library by default throws when it
        // serialises text that is not UTF-8.
        fields["adapterExecutable"] = core::decode_lossy(command->program);
        // Created as an array so that a command without arguments is logged as an empty list; a
        // default JSON value would be null.
        nlohmann::json arguments = nlohmann::json::array();
        for (const auto& argument : command->arguments)
            arguments.push_back(core::decode_lossy(argument));
        fields["adapterArgs"] = std::move(arguments);
    }
    switch (product) {
    case domain::AgentProductName::ClaudeCode:
        executable = variable(environment, "CLAUDE_CODE_EXECUTABLE");
        home = variable(environment, "CLAUDE_CONFIG_DIR");
        break;
    case domain::AgentProductName::Codex:
        // The executable is derived from the adapter command, so without a command, or when none
        // is found, the field is left out.
        if (command)
            if (const auto codex = agent_client::app_runtime_env::managed_codex_executable(*command))
                executable = core::decode_lossy(codex->native());
        home = variable(environment, "CODEX_HOME");
        break;
    case domain::AgentProductName::GrokBuild:
        // The command's program is taken as the provider itself, so adapterExecutable and
        // providerExecutable hold the same text.
        if (command)
            executable = core::decode_lossy(command->program);
        home = variable(environment, "GROK_HOME");
        break;
    }
    if (executable)
        fields["providerExecutable"] = *executable;
    if (home)
        fields["providerHome"] = *home;
    return fields;
}

void log_runtime_selection(domain::AgentProductName product,
                           const std::optional<agent_client::AcpProcessCommand>& command,
                           const agent_client::EnvironmentMap& environment, logging::MainLog& log)
{
    log.debug("acp runtime selected", runtime_selection_fields(product, command, environment));
}

}  // namespace talvaro::agent_runtimes
