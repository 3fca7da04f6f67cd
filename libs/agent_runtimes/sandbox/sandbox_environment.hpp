#pragma once

// The only two ways an environment for an agent product's child process is made: from scratch,
// with a fixed list of the application's own variables and the names each product may be
// handed. Nothing else of the application's environment reaches an agent - in particular no
// handle on the Host's desktop session (DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS).

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <array>
#include <string_view>

namespace talvaro::agent_runtimes::sandbox_environment {

using agent_client::EnvironmentMap;
using agent_client::IoError;

inline constexpr std::string_view kBasePath = "/usr/bin:/bin:/usr/sbin:/sbin";

// Copied from the application's environment when set and valid UTF-8. A name the Host's
// platform never sets (the macOS text encoding) is simply absent.
inline constexpr std::array<std::string_view, 16> kInheritedVariables = {
    "HOME",          "USER",         "LOGNAME",     "LANG",
    "LC_ALL",        "LC_CTYPE",     "TMPDIR",      "__CF_USER_TEXT_ENCODING",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY", "HTTP_PROXY",
    "NO_PROXY",      "https_proxy",  "http_proxy",  "no_proxy",
};

// PATH, the inherited variables, then every supplied variable whose name the product may be
// given (replacing an inherited one); the first other name fails the call with "Agent environment
// variable is not allowlisted: <name>" (permission denied). PATH itself cannot be supplied.
core::Result<EnvironmentMap, IoError> agent_environment(domain::AgentProductName product,
                                                        const EnvironmentMap& supplied);

// The agent environment of nothing supplied, plus the product's runtime variables (its
// configuration home and executable); any other name, API keys and proxies included, fails with
// "Authentication environment variable is not allowlisted: <name>".
core::Result<EnvironmentMap, IoError> authentication_environment(domain::AgentProductName product,
                                                                 const EnvironmentMap& runtime_environment);

}  // namespace talvaro::agent_runtimes::sandbox_environment
