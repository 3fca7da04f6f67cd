#pragma once

// Signing a provider in with an API key: the key is proved by one real agent session (a start,
// one short prompt, a stop) and only then kept - in the encrypted key store for Claude and Grok,
// by the Codex program's own API-key sign-in in its runtime home for Codex. The key never appears
// in a returned message or a log line.

#include "agent_installation/installation/provider_auth_operations.hpp"
#include "agent_installation/installation/provider_readiness.hpp"
#include "agent_installation/installation/provider_service.hpp"
#include "api_key_storage/api_key_storage_contracts.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvaro::agent_installation {

struct ApiKeyLoginFailure {
    enum class Kind { Rejected, Failed };
    std::optional<std::string> message;
    Kind kind = Kind::Failed;
    // The failure the message was taken from.
    std::variant<std::monostate, agent_client::AgentClientError, ReadinessError, ProviderAuthError> cause = {};
};

struct ApiKeyProbeSettings {
    // Bounds the probe session, its start included.
    std::chrono::milliseconds limit = kReadinessLimit;
};

class ProviderApiKeyAdapter {
public:
    virtual ~ProviderApiKeyAdapter() = default;
    virtual domain::AgentProvider provider() const = 0;
    virtual core::Result<void, ApiKeyLoginFailure> login(const std::string& api_key) = 0;
};

// Runs the probe with a client made from `options`; a refusal of the sign-in (AuthRequired) is
// Rejected, anything else Failed.
core::Result<void, ApiKeyLoginFailure> probe_authentication(const agent_client::AgentClientFactory& factory,
                                                            domain::AgentProvider provider,
                                                            agent_client::CreateAgentClientOptions options,
                                                            const ApiKeyProbeSettings& settings = {});

// Claude and Grok: the key reaches the agent in one environment variable.
class AcpApiKeyAdapter final : public ProviderApiKeyAdapter {
public:
    AcpApiKeyAdapter(std::shared_ptr<const agent_client::AgentClientFactory> factory, std::string variable,
                     domain::AgentProvider provider, ApiKeyProbeSettings settings = {});
    domain::AgentProvider provider() const override { return provider_; }
    core::Result<void, ApiKeyLoginFailure> login(const std::string& api_key) override;

private:
    std::shared_ptr<const agent_client::AgentClientFactory> factory_;
    std::string variable_;
    domain::AgentProvider provider_;
    ApiKeyProbeSettings settings_;
};

// Codex: the key goes to Codex's own API-key sign-in, then a plain session proves it. A key the
// probe refuses is signed out of Codex again, so that Codex does not keep a key that failed.
class CodexApiKeyAdapter final : public ProviderApiKeyAdapter {
public:
    CodexApiKeyAdapter(std::shared_ptr<const agent_client::AgentClientFactory> factory,
                       std::shared_ptr<ProviderAuthOperations> auth_operations, std::shared_ptr<logging::MainLog> log,
                       ApiKeyProbeSettings settings = {});
    domain::AgentProvider provider() const override { return domain::AgentProvider::OpenAi; }
    core::Result<void, ApiKeyLoginFailure> login(const std::string& api_key) override;

private:
    std::shared_ptr<const agent_client::AgentClientFactory> factory_;
    std::shared_ptr<ProviderAuthOperations> auth_operations_;
    std::shared_ptr<logging::MainLog> log_;
    ApiKeyProbeSettings settings_;
};

// Codex, then Claude ("ANTHROPIC_API_KEY"), then Grok ("XAI_API_KEY").
std::vector<std::unique_ptr<ProviderApiKeyAdapter>>
default_provider_api_key_adapters(std::shared_ptr<const agent_client::AgentClientFactory> factory,
                                  std::shared_ptr<ProviderAuthOperations> auth_operations,
                                  std::shared_ptr<logging::MainLog> log, ApiKeyProbeSettings settings = {});

class ProviderApiKeyService {
public:
    virtual ~ProviderApiKeyService() = default;
    virtual ProviderAuthStatus login(domain::AgentProvider provider, const std::string& api_key) = 0;
};

// The status of a failure, with every occurrence of the key in its message replaced by
// "[redacted]".
ProviderAuthStatus login_failure(domain::AgentProvider provider, const ApiKeyLoginFailure& failure,
                                 std::string_view api_key);

class DefaultProviderApiKeyService final : public ProviderApiKeyService {
public:
    DefaultProviderApiKeyService(std::vector<std::unique_ptr<ProviderApiKeyAdapter>> adapters,
                                 std::shared_ptr<api_key_storage::PersistentApiKeyStore> store);
    ProviderAuthStatus login(domain::AgentProvider provider, const std::string& api_key) override;

private:
    std::vector<std::unique_ptr<ProviderApiKeyAdapter>> adapters_;
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> store_;
};

}  // namespace talvaro::agent_installation
