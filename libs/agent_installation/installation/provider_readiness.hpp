#pragma once

// Proving that an agent product is ready: one real agent session started through the client
// factory, optionally one short prompt whose reply is read to its end, then the session stopped.
// The whole attempt, session start included, has a time limit: an agent that hangs is stopped
// when it passes, so no caller waits longer than the limit (plus the stop).

#include "agent_client/agent_client.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"
#include "agent_installation/installation/provider_service.hpp"
#include "core/result.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_installation {

inline constexpr std::chrono::milliseconds kReadinessLimit = std::chrono::seconds(30);
inline constexpr std::string_view kReadinessPrompt = "Reply with OK.";
inline constexpr std::string_view kApiKeyReadinessTimedOut = "API-key readiness check timed out.";
inline constexpr std::string_view kReadinessTimedOut = "Readiness check timed out.";

struct ReadinessTimedOut {
    std::string message;
};

struct ReadinessError {
    std::variant<agent_client::AgentClientError, ReadinessTimedOut> cause;

    const agent_client::AgentClientError* client_error() const
    {
        return std::get_if<agent_client::AgentClientError>(&cause);
    }
    // The client error's message or the time-out text.
    const std::string& message() const;
};

// The factory's client for the provider: with the stored API key when asked (never for Codex,
// which keeps its key in its own home), otherwise a plain one.
core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
create_client(const agent_client::AgentClientFactory& factory, domain::AgentProvider provider, bool use_stored_key,
              agent_client::CreateAgentClientOptions options = {});

// Starts the client with no session to resume and, with `send_prompt`, sends kReadinessPrompt and
// reads the reply to its end (its content is not examined), all within `limit`; then stops the
// client in every case. The first failure is the outcome, a failure to stop replaces it, and a
// passed limit gives `timed_out_text`.
core::Result<void, ReadinessError> run_probe(agent_client::AgentClient& client, bool send_prompt,
                                             std::chrono::milliseconds limit, std::string_view timed_out_text);

// The text, or `fallback` when it is blank.
std::string message_or_fallback(std::string_view text, std::string_view fallback);

// The status of a failed probe.
ProviderStatus provider_readiness_failure(domain::AgentProvider provider, const ReadinessError& error,
                                          std::optional<std::string> installed_path, bool api_key_mode);

}  // namespace talvaro::agent_installation
