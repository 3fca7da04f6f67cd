/*
 * Signs a provider in with an API key by trying the key in an agent session before anything is
 * written to the key store. The service picks the adapter for the provider, the adapter runs
 * probe_authentication, and a failure comes back as an ApiKeyLoginFailure that login_failure turns
 * into a status with the key removed from its text. Codex differs in order: its program stores the
 * key before the probe, so a failed probe has to be followed by a logout.
 */
#include "agent_installation/installation/provider_api_key_service.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace talvaro::agent_installation {

namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

constexpr std::string_view kSaveFailed = "Login succeeded, but the API key could not be saved.";

// The kind chosen here decides the final state: AuthRequired becomes Rejected and ends as
// LoggedOut, while other codes become Failed and end as ProviderError.
ApiKeyLoginFailure failure_of(const AgentClientError& error)
{
    return ApiKeyLoginFailure{error.message(),
                              error.code() == AgentClientErrorCode::AuthRequired ? ApiKeyLoginFailure::Kind::Rejected
                                                                                 : ApiKeyLoginFailure::Kind::Failed,
                              error};
}

std::string redacted_once(std::string text, std::string_view api_key)
{
    // find() matches an empty string at every position, so without this check the loop would
    // insert markers forever.
    if (api_key.empty())
        return text;
    constexpr std::string_view kRedacted = "[redacted]";
    // Each search resumes after the inserted marker. With key "k1", "bad k1 used" matches at 4,
    // becomes "bad [redacted] used", and the next search starts at 14. Resuming at 4 would never
    // end for a key such as "red", which the marker itself contains.
    for (auto at = text.find(api_key); at != std::string::npos; at = text.find(api_key, at + kRedacted.size()))
        text.replace(at, api_key.size(), kRedacted);
    return text;
}

// The key is kept as typed, but an agent may quote it without the blanks around it.
std::string redacted(std::string text, std::string_view api_key)
{
    // For the key " k1 " the first pass misses "bad k1", which has no trailing blank, and the
    // trimmed pass catches it.
    return redacted_once(redacted_once(std::move(text), api_key), core::trim_whitespace(api_key));
}

ProviderAuthStatus status(domain::AgentProvider provider, ProviderAuthState state,
                          std::optional<std::string> message = std::nullopt)
{
    return ProviderAuthStatus{provider, state, std::move(message)};
}

}  // namespace

core::Result<void, ApiKeyLoginFailure> probe_authentication(const agent_client::AgentClientFactory& factory,
                                                            domain::AgentProvider provider,
                                                            agent_client::CreateAgentClientOptions options,
                                                            const ApiKeyProbeSettings& settings)
{
    // A key is proved or refused by the agent; a refusal must not turn into an interactive sign-in.
    options.interactive_login = false;
    auto client = factory.create(provider_agent_type(provider), std::move(options));
    if (!client)
        return std::unexpected(failure_of(client.error()));
    auto probed = run_probe(**client, true, settings.limit, kApiKeyReadinessTimedOut);
    if (probed)
        return {};
    // A refusal may surface only once the session runs, so client errors from the probe are
    // classified just like those from creating the client.
    if (const auto* error = probed.error().client_error())
        return std::unexpected(failure_of(*error));
    // Taken before the error is moved into `cause` below.
    auto message = probed.error().message();
    return std::unexpected(
        ApiKeyLoginFailure{std::move(message), ApiKeyLoginFailure::Kind::Failed, std::move(probed.error())});
}

AcpApiKeyAdapter::AcpApiKeyAdapter(std::shared_ptr<const agent_client::AgentClientFactory> factory,
                                   std::string variable, domain::AgentProvider provider, ApiKeyProbeSettings settings)
    : factory_(std::move(factory)), variable_(std::move(variable)), provider_(provider), settings_(settings)
{
}

// The key is set only in the options of this probe's client. Keeping it is the service's job,
// after success.
core::Result<void, ApiKeyLoginFailure> AcpApiKeyAdapter::login(const std::string& api_key)
{
    agent_client::CreateAgentClientOptions options;
    options.environment[variable_] = api_key;
    return probe_authentication(*factory_, provider_, std::move(options), settings_);
}

CodexApiKeyAdapter::CodexApiKeyAdapter(std::shared_ptr<const agent_client::AgentClientFactory> factory,
                                       std::shared_ptr<ProviderAuthOperations> auth_operations,
                                       std::shared_ptr<logging::MainLog> log, ApiKeyProbeSettings settings)
    : factory_(std::move(factory)), auth_operations_(std::move(auth_operations)),
      log_(logging::require_log(std::move(log), "CodexApiKeyAdapter")), settings_(settings)
{
}

core::Result<void, ApiKeyLoginFailure> CodexApiKeyAdapter::login(const std::string& api_key)
{
    // A failure of Codex's own sign-in is reported as Failed, never Rejected, and returns before
    // the probe and the logout.
    if (auto given = auth_operations_->login_codex_with_api_key(api_key); !given)
        return std::unexpected(
            ApiKeyLoginFailure{given.error().display(), ApiKeyLoginFailure::Kind::Failed, std::move(given.error())});
    // The options are empty because the key is not passed again: the session has to work with what
    // Codex has just stored.
    auto probed = probe_authentication(*factory_, domain::AgentProvider::OpenAi, {}, settings_);
    if (probed)
        return probed;
    // Codex stored the key in its home before the probe; a key that failed must not stay there.
    if (auto removed = auth_operations_->logout(domain::AgentProvider::OpenAi); !removed) {
        // A failed logout is only logged; the caller still gets the probe's failure, which is the
        // reason the login did not work.
        log_->warn("provider:api-key:codex-logout:failed", {{"subsystem", "provider-auth"}, {"provider", "openai"}});
    }
    return probed;
}

std::vector<std::unique_ptr<ProviderApiKeyAdapter>>
default_provider_api_key_adapters(std::shared_ptr<const agent_client::AgentClientFactory> factory,
                                  std::shared_ptr<ProviderAuthOperations> auth_operations,
                                  std::shared_ptr<logging::MainLog> log, ApiKeyProbeSettings settings)
{
    std::vector<std::unique_ptr<ProviderApiKeyAdapter>> adapters;
    adapters.push_back(
        std::make_unique<CodexApiKeyAdapter>(factory, std::move(auth_operations), std::move(log), settings));
    adapters.push_back(
        std::make_unique<AcpApiKeyAdapter>(factory, "ANTHROPIC_API_KEY", domain::AgentProvider::Anthropic, settings));
    // The factory is moved only into the last adapter; moving it earlier would leave the later
    // ones with a null pointer.
    adapters.push_back(
        std::make_unique<AcpApiKeyAdapter>(std::move(factory), "XAI_API_KEY", domain::AgentProvider::Xai, settings));
    return adapters;
}

ProviderAuthStatus login_failure(domain::AgentProvider provider, const ApiKeyLoginFailure& failure,
                                 std::string_view api_key)
{
    const bool rejected = failure.kind == ApiKeyLoginFailure::Kind::Rejected;
    // A missing message and one made only of blanks both fall back to a fixed text, so the status
    // is never without an explanation.
    std::string message = failure.message && !core::is_blank(*failure.message)
        ? *failure.message
        : std::string(rejected ? "The provider rejected this API key." : "API-key login failed.");
    return status(provider, rejected ? ProviderAuthState::LoggedOut : ProviderAuthState::ProviderError,
                  redacted(std::move(message), api_key));
}

DefaultProviderApiKeyService::DefaultProviderApiKeyService(
    std::vector<std::unique_ptr<ProviderApiKeyAdapter>> adapters,
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> store)
    : adapters_(std::move(adapters)), store_(std::move(store))
{
}

// The adapter is looked up before the key is checked, so a provider without one reports
// Unavailable even for a blank key. A failed login returns before the store is touched, which
// leaves an earlier stored key in place.
ProviderAuthStatus DefaultProviderApiKeyService::login(domain::AgentProvider provider, const std::string& api_key)
{
    ProviderApiKeyAdapter* adapter = nullptr;
    for (const auto& candidate : adapters_) {
        if (candidate->provider() == provider) {
            adapter = candidate.get();
            break;
        }
    }
    if (adapter == nullptr)
        return status(provider, ProviderAuthState::Unavailable);
    // Only emptiness is judged on the trimmed key; the key is used exactly as entered.
    if (core::is_blank(api_key))
        return status(provider, ProviderAuthState::LoggedOut, "Enter an API key.");

    if (auto signed_in = adapter->login(api_key); !signed_in)
        return login_failure(provider, signed_in.error(), api_key);
    // Codex already holds the key in its own home, so the store is skipped.
    if (provider == domain::AgentProvider::OpenAi)
        return status(provider, ProviderAuthState::LoggedIn);

    // The store has separate calls for a first key and for a later one, so its current status
    // decides between them.
    const bool stored =
        store_->get_stored_api_key_status(provider).status == api_key_storage::StoredApiKeyStatusValue::Stored;
    const auto saved = stored ? store_->replace_api_key(provider, api_key) : store_->save_api_key(provider, api_key);
    if (!saved)
        return status(provider, ProviderAuthState::ProviderError, std::string(kSaveFailed));
    return status(provider, ProviderAuthState::LoggedIn);
}

}  // namespace talvaro::agent_installation
