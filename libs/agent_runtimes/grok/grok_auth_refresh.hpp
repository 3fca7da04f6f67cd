#pragma once

// The refresh of Grok's saved sign-in: Grok's "models" command renews it as a side effect. Only
// Grok's own "You are not authenticated." is an error for the caller; a run that timed out,
// could not start or failed otherwise leaves the sign-in as it was ("not refreshed").

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_runtime_services.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::grok {

inline constexpr std::string_view kGrokSignInExpiredMessage = "Grok sign-in has expired. Sign in to Grok again.";

// The result of one run of the models command.
struct GrokAuthRefreshOutcome {
    enum class Kind { Ok, SignedOut, Failed };
    Kind kind = Kind::Ok;
    std::string reason;  // Failed only

    static GrokAuthRefreshOutcome ok() { return {Kind::Ok, {}}; }
    static GrokAuthRefreshOutcome signed_out() { return {Kind::SignedOut, {}}; }
    static GrokAuthRefreshOutcome failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
    friend bool operator==(const GrokAuthRefreshOutcome&, const GrokAuthRefreshOutcome&) = default;
};

struct GrokAuthRefreshSettings {
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// SignedOut when a line of standard output, trimmed, is "You are not authenticated." (whatever
// the exit); Ok for exit code 0; else Failed("exit code Some(<n>)"), or "exit code None" for a
// child ended by a signal.
GrokAuthRefreshOutcome classify(const core::ExitStatus& status, std::string_view standard_output);

// "grok:auth-refresh:ok" (debug), ":signed-out" or ":fail" (warn) with "reason", "subsystem"
// and "elapsedMs" since `started`.
void log_outcome(logging::MainLog& log, const GrokAuthRefreshOutcome& outcome,
                 std::chrono::steady_clock::time_point started);

// An API key is given and there is no saved sign-in to refresh: XAI_API_KEY non-empty, GROK_HOME
// set, and GROK_HOME/auth.json absent (looked up without following a link; any other failure
// counts as present).
bool api_key_without_saved_session(const agent_client::EnvironmentMap& environment);

// Runs the command's program with the one argument "models", with exactly `environment`, no
// input, standard error discarded, in GROK_HOME when given; killed at the time limit.
GrokAuthRefreshOutcome run_models(const agent_client::AcpProcessCommand& command,
                                  const agent_client::EnvironmentMap& environment,
                                  const GrokAuthRefreshSettings& settings = {});

// Skipped (NotRefreshed, nothing run or logged) for an API key without a saved sign-in.
// Otherwise the saved-token diagnostics before and after the run and the outcome's record;
// Ok is Refreshed, Failed NotRefreshed, SignedOut the AuthRequired error
// "Grok sign-in has expired. Sign in to Grok again.".
core::Result<agent_client::GrokAuthRefresh, agent_client::AgentClientError>
refresh_grok_auth(const agent_client::AcpProcessCommand& command, const agent_client::EnvironmentMap& environment,
                  logging::MainLog& log, const GrokAuthRefreshSettings& settings = {});

}  // namespace talvaro::agent_runtimes::grok
