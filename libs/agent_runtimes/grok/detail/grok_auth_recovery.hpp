#pragma once

// Signing a Grok member in again when its sign-in was lost: first a refresh of the saved
// sign-in, and only when that did not renew it, Grok's own interactive login.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_runtimes/grok/grok_auth_refresh.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <stop_token>

namespace talvaro::agent_runtimes::grok {

// Runs the Grok executable with the one argument "login" (the command's own arguments are not
// used), with exactly `environment`, no standard streams, in GROK_HOME when given, until it
// exits. Records "grok:auth-login:start", then ":ok" or ":fail". A failure is UnavailableRuntime
// "Grok login failed: <why>", where why is the start error or "Grok login exited with code <n>"
// ("unknown" for a child ended by a signal). When `stop` fires first, the login's process group
// is killed and waited for, and the answer is Cancelled ("Sign-in cancelled").
core::Result<void, agent_client::AgentClientError> run_grok_login(const agent_client::AcpProcessCommand& command,
                                                                  const agent_client::EnvironmentMap& environment,
                                                                  logging::MainLog& log, std::stop_token stop = {});

// True once signed in again: a refresh that renewed the sign-in runs no login; a refresh that
// did not, or that found the Host signed out, runs the login. The login's failure is the error.
core::Result<bool, agent_client::AgentClientError>
recover_grok(const agent_client::AcpProcessCommand& command, const agent_client::EnvironmentMap& environment,
             logging::MainLog& log, const GrokAuthRefreshSettings& settings = {}, std::stop_token stop = {});

}  // namespace talvaro::agent_runtimes::grok
