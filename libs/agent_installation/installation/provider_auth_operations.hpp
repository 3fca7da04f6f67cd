#pragma once

// Signing the Host in to, and out of, each provider's own account with that provider's program
// from the application-managed installation, in a cleaned environment pointing at the product's
// private runtime home: Claude through its adapter's command line, Codex inside its sandbox
// wrapper with the browser sign-in address, Grok with its device code. Also hands Codex an API
// key. Every call blocks its worker until the program ends; a program whose call is given up on
// (its stop token fires) is killed with its process group.

#include "agent_client/acp/io_error.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "agent_runtimes/codex/codex_browser_login.hpp"
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"
#include "agent_runtimes/grok/grok_auth_login.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "platform/url_opener/url_opener.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_installation {

inline constexpr std::string_view kNodeRuntimeUnavailable = "Node runtime is unavailable.";
inline constexpr std::string_view kClaudeRuntimeUnavailable = "Claude managed runtime is unavailable.";
inline constexpr std::string_view kCodexRuntimeUnavailable = "Codex managed runtime is unavailable.";
inline constexpr std::string_view kGrokRuntimeUnavailable = "Grok managed runtime is unavailable.";
inline constexpr std::string_view kCodexManagedHomeUnavailable = "Codex managed home is unavailable.";
inline constexpr std::string_view kGrokLoginCancelled = "Grok login cancelled.";

enum class ProviderAuthErrorKind {
    RuntimeUnavailable,  // the managed program or its home is missing
    Io,  // preparing the program's environment or command
    Process,  // starting, talking to or waiting for the program, or its failed exit
    ProgramFailed,  // the program ended with a failing code
    KeyNotWritten,
    Cancelled,
};

// A sign-in failure: its kind, its text as callers show it, and the error it came from.
struct ProviderAuthError {
    using Kind = ProviderAuthErrorKind;
    using Cause = std::variant<std::monostate, agent_client::IoError, core::ProcessError>;

    Kind kind;
    std::string message;
    Cause cause;

    ProviderAuthError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}
    explicit ProviderAuthError(agent_client::IoError error)
        : kind(Kind::Io), message(error.display()), cause(std::move(error))
    {
    }
    explicit ProviderAuthError(core::ProcessError error)
        : kind(Kind::Process), message(error.display()), cause(std::move(error))
    {
    }

    const std::string& display() const noexcept { return message; }
};

template <class T = void>
using ProviderAuthResult = core::Result<T, ProviderAuthError>;

class ProviderAuthOperations {
public:
    virtual ~ProviderAuthOperations() = default;

    virtual ProviderAuthResult<> login(domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    virtual ProviderAuthResult<> logout(domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    // The key goes to the program's standard input only, exactly as given.
    virtual ProviderAuthResult<> login_codex_with_api_key(std::string_view api_key, std::stop_token stop = {}) = 0;
    // Ends a Grok sign-in still waiting; nothing for the other providers.
    virtual ProviderAuthResult<> cancel_login(domain::AgentProvider provider) = 0;
};

// What tests change.
struct ProviderAuthSettings {
    std::chrono::milliseconds codex_login_url_limit = agent_runtimes::codex::kCodexLoginUrlLimit;
    agent_runtimes::codex::CodexSystemPaths codex_system_paths;
};

class DefaultProviderAuthOperations final : public ProviderAuthOperations {
public:
    // The prompt handler is called once per Grok sign-in, from a reader thread, and must not block.
    DefaultProviderAuthOperations(agent_runtimes::RuntimePaths paths,
                                  agent_runtimes::grok::GrokPromptHandler grok_prompt_handler,
                                  std::shared_ptr<const platform::UrlOpener> url_opener,
                                  ProviderAuthSettings settings = {});
    static std::shared_ptr<DefaultProviderAuthOperations>
    with_grok_prompt_handler(agent_runtimes::RuntimePaths paths, agent_runtimes::grok::GrokPromptHandler handler,
                             std::shared_ptr<const platform::UrlOpener> url_opener);

    ProviderAuthResult<> login(domain::AgentProvider provider, std::stop_token stop = {}) override;
    ProviderAuthResult<> logout(domain::AgentProvider provider, std::stop_token stop = {}) override;
    ProviderAuthResult<> login_codex_with_api_key(std::string_view api_key, std::stop_token stop = {}) override;
    ProviderAuthResult<> cancel_login(domain::AgentProvider provider) override;

private:
    enum class Operation { Login, Logout };

    ProviderAuthResult<> claude_auth(Operation operation, std::stop_token stop);
    ProviderAuthResult<> codex_auth(Operation operation, std::stop_token stop);
    ProviderAuthResult<> grok_auth(Operation operation, std::stop_token stop);
    ProviderAuthResult<> run_grok_device_login(const std::string& executable,
                                               const agent_client::EnvironmentMap& environment, std::stop_token stop);

    agent_runtimes::RuntimePaths paths_;
    std::shared_ptr<const agent_runtimes::grok::GrokPromptHandler> grok_prompt_handler_;
    std::shared_ptr<const platform::UrlOpener> url_opener_;
    ProviderAuthSettings settings_;
    // The cancellation of the Grok sign-in in progress; touched only for an install, a take or a
    // compare-and-clear, never while a child is awaited.
    std::mutex active_grok_mutex_;
    std::shared_ptr<std::stop_source> active_grok_login_;
};

}  // namespace talvaro::agent_installation
