#pragma once

// Diagnostics of Grok's saved sign-in: when the tokens in GROK_HOME/auth.json expire, as read
// from their unverified claims, written to the main log without any token or claim text.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_runtime_contracts/agent_runtime_services.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace talvaro::agent_runtimes::grok {

// auth.json is read up to this size; a larger one is not parsed.
inline constexpr std::size_t kGrokAuthFileLimit = 262'144;

// The observation of one auth.json: {"status": "observed" | "expiry-unavailable", "tokens":
// [{"expiresAtUnixSeconds", "expired"}...]}, {"status": "unavailable", "ioErrorKind": ...},
// {"status": "file-too-large"} or {"status": "invalid-json"}. A token expires at its "exp"
// second; `now_unix_ms` is the wall-clock time in milliseconds since the Unix epoch.
nlohmann::json read_expiry(const std::filesystem::path& auth_file, std::int64_t now_unix_ms);

// Reads GROK_HOME/auth.json, writes the debug record "grok:auth-token:expiry" with the
// observation, `phase` and the session id (null when none), and answers Expired when every
// token found has expired, NotExpired when one has not, Unknown when none could be read.
agent_client::SavedTokenExpiry log_saved_token_expiry(const agent_client::EnvironmentMap& environment,
                                                      std::string_view phase,
                                                      std::optional<std::string_view> session_id,
                                                      logging::MainLog& log);

}  // namespace talvaro::agent_runtimes::grok
