/*
 * Signs a Grok agent in again by trying the saved sign-in first: recover_grok asks
 * refresh_grok_auth to renew it and turns to run_grok_login when that fails or answers anything
 * but Refreshed. run_grok_login starts a child process through run_sign_in_program, waits for it
 * and folds its possible endings into one result, with a log record before the start and another
 * at the end.
 */
#include "agent_runtimes/grok/detail/grok_auth_recovery.hpp"

#include "agent_runtimes/sign_in_program.hpp"
#include "core/process.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_runtimes::grok {

core::Result<void, agent_client::AgentClientError> run_grok_login(const agent_client::AcpProcessCommand& command,
                                                                  const agent_client::EnvironmentMap& environment,
                                                                  logging::MainLog& log, std::stop_token stop)
{
    const nlohmann::json meta = {{"subsystem", "acp"}};
    log.debug("grok:auth-login:start", meta);
    core::SpawnOptions options;
    options.program = command.program;
    options.args = {"login"};
    options.environment = environment;
    // Without GROK_HOME the working directory keeps the default of SpawnOptions.
    if (const auto home = environment.find("GROK_HOME"); home != environment.end())
        options.working_directory = home->second;
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    std::string failure;
    if (auto ended = run_sign_in_program(options, std::move(stop)); !ended) {
        failure = ended.error().display();
    } else if (ended->stopped) {
        // The stop is looked at before the exit status, so a login cut short on request is
        // answered as a cancelled sign-in and not as a failed login with a code.
        log.debug("grok:auth-login:fail", meta);
        return std::unexpected(sign_in_cancelled());
    } else if (ended->status.success()) {
        log.debug("grok:auth-login:ok", meta);
        return {};
    } else {
        const auto& status = ended->status;
        // An exit with code 1 gives "Grok login failed: Grok login exited with code 1" once the
        // prefix below is added.
        failure =
            "Grok login exited with code " + (status.code ? std::to_string(*status.code) : std::string("unknown"));
    }
    log.debug("grok:auth-login:fail", meta);
    return std::unexpected(agent_client::AgentClientError(agent_client::AgentClientErrorCode::UnavailableRuntime,
                                                          "Grok login failed: " + failure));
}

core::Result<bool, agent_client::AgentClientError>
recover_grok(const agent_client::AcpProcessCommand& command, const agent_client::EnvironmentMap& environment,
             logging::MainLog& log, const GrokAuthRefreshSettings& settings, std::stop_token stop)
{
    // The signed-out answer only says that a login is needed, which follows anyway.
    if (const auto refreshed = refresh_grok_auth(command, environment, log, settings);
        refreshed && *refreshed == agent_client::GrokAuthRefresh::Refreshed)
        return true;
    // A login error leaves the function here, so the value true is reached only after a successful
    // login.
    TRY(run_grok_login(command, environment, log, std::move(stop)));
    return true;
}

}  // namespace talvaro::agent_runtimes::grok
