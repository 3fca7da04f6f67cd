/*
 * Tries to sign an agent in again after its client reports an error. recover_auth binds command,
 * environment, product and log into a handler, and each call of it goes to login, which filters by
 * error code and product before it hands over to claude_login or recover_grok. A false from
 * login's own branches means no sign-in was tried, while claude_login gives either true or an
 * error.
 */
#include "agent_runtimes/detail/agent_auth_recovery.hpp"

#include "agent_runtimes/claude/claude_auth_login.hpp"
#include "agent_runtimes/grok/detail/grok_auth_recovery.hpp"
#include "agent_runtimes/sign_in_program.hpp"
#include "logging/main_log.hpp"

#include <vector>

namespace talvaro::agent_runtimes::agent_auth_recovery {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

namespace {

core::Result<bool, AgentClientError> claude_login(const agent_client::AcpProcessCommand& command,
                                                  const agent_client::EnvironmentMap& environment, std::stop_token stop)
{
    // The login words are appended to a copy, after the adapter's own arguments, so the adapter
    // still starts as usual and a later attempt does not find them added twice.
    std::vector<std::string> arguments = command.arguments;
    for (auto& argument : claude::claude_login_arguments())
        arguments.push_back(std::move(argument));
    const auto ended =
        run_sign_in_program(claude::claude_auth_process(command.program, arguments, environment), std::move(stop));
    // Collects the reason from the two failing branches below, which share one error; the
    // cancelled and successful branches return directly.
    std::string failure;
    if (!ended) {
        failure = ended.error().display();
    } else if (ended->stopped) {
        // Tested before the exit status: a program ended by the stop would otherwise be reported
        // as a failed login, and one that was stopped yet exited with success still counts as
        // cancelled.
        return std::unexpected(sign_in_cancelled());
    } else if (ended->status.success()) {
        return true;
    } else {
        failure = claude::exit_error(claude::kClaudeLoginLabel, ended->status, ended->standard_error).display();
    }
    return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnavailableRuntime,
                                                   std::string(kClaudeLoginFailedPrefix) + failure));
}

}  // namespace

core::Result<bool, AgentClientError> login(const agent_client::AcpProcessCommand& command,
                                           const agent_client::EnvironmentMap& environment,
                                           domain::AgentProductName product, const AgentClientError& error,
                                           std::stop_token stop, logging::MainLog& log)
{
    if (error.code() != AgentClientErrorCode::AuthRequired)
        return false;
    switch (product) {
    case domain::AgentProductName::Codex: return false;
    case domain::AgentProductName::ClaudeCode: return claude_login(command, environment, std::move(stop));
    case domain::AgentProductName::GrokBuild: return grok::recover_grok(command, environment, log, {}, std::move(stop));
    }
    // Reached only by a product value that has no case above; it is answered like Codex, as not
    // recovered.
    return false;
}

std::shared_ptr<const agent_client::ReloginHandler> recover_auth(agent_client::AcpProcessCommand command,
                                                                 agent_client::EnvironmentMap environment,
                                                                 domain::AgentProductName product,
                                                                 std::shared_ptr<logging::MainLog> log)
{
    // The log passes through require_log before it is captured, because the handler dereferences
    // it on each call.
    log = logging::require_log(std::move(log), "recover_auth");
    return std::make_shared<const agent_client::ReloginHandler>(
        [command = std::move(command), environment = std::move(environment), product,
         log = std::move(log)](AgentClientError error, std::stop_token stop) {
            return login(command, environment, product, error, std::move(stop), *log);
        });
}

}  // namespace talvaro::agent_runtimes::agent_auth_recovery
