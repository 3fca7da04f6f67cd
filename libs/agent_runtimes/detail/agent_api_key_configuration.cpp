/*
 * Builds the environment an agent process starts with, adding a stored API key for Claude Code and
 * Grok. key_callback packs its arguments into a provider, and each call of that provider runs
 * load_key. load_key chooses variable and key provider by product, prepares the runtime home
 * inside the store's callback, then unwraps the nested result. Codex returns before the store is
 * touched.
 */
#include "agent_runtimes/detail/agent_api_key_configuration.hpp"

#include "agent_client/acp/app_runtime_env.hpp"
#include "api_key_storage/api_key_storage_contracts.hpp"

#include <string>

namespace talvaro::agent_runtimes {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::EnvironmentMap;

namespace {

AgentClientError key_failure(std::string message)
{
    return AgentClientError::local(AgentClientErrorCode::StreamFailure, std::move(message));
}

}  // namespace

core::Result<EnvironmentMap, AgentClientError>
load_key(api_key_storage::PersistentApiKeyStore& store, const std::optional<agent_client::AcpProcessCommand>& command,
         const EnvironmentMap& environment, const std::filesystem::path& data_root, domain::AgentProductName product)
{
    namespace env = agent_client::app_runtime_env;
    std::string_view variable;
    // This starting value is the one Claude Code uses: its case below sets no provider, while
    // Grok's replaces it.
    api_key_storage::ProviderId provider = api_key_storage::ProviderId::Anthropic;
    std::string_view runtime_failure;
    switch (product) {
    case domain::AgentProductName::Codex: return environment;
    case domain::AgentProductName::ClaudeCode:
        variable = kClaudeApiKeyVariable;
        runtime_failure = "failed to prepare the Claude runtime environment";
        break;
    case domain::AgentProductName::GrokBuild:
        variable = kGrokApiKeyVariable;
        provider = api_key_storage::ProviderId::Xai;
        runtime_failure = "failed to prepare the Grok runtime environment";
        break;
    }
    // Two results are nested here: the outer one tells whether the store delivered a key, the
    // inner one whether the runtime home could be prepared.
    auto completed = store.use_stored_api_key(provider, [&](std::string key) {
        EnvironmentMap with_key = environment;
        // The key goes into a copy and replaces an entry of the same name, so the stored key wins
        // over an inherited one and the provider's own map stays unchanged for the next call.
        with_key[std::string(variable)] = std::move(key);
        if (product == domain::AgentProductName::ClaudeCode)
            return env::claude_runtime_env_with_home(with_key, command,
                                                     data_root / std::string(agent_client::kClaudeHome));
        return env::grok_runtime_env_with_home(with_key, data_root / std::string(agent_client::kGrokHome));
    });
    if (!completed)
        return std::unexpected(key_failure(completed.error().display()).caused_by(completed.error()));
    // Only the fixed text is reported here; unlike the store's error above, the inner failure is
    // not attached as a cause.
    if (!*completed)
        return std::unexpected(key_failure(std::string(runtime_failure)));
    return std::move(**completed);
}

std::shared_ptr<const agent_client::EnvironmentProvider>
key_callback(std::shared_ptr<api_key_storage::PersistentApiKeyStore> store,
             std::optional<agent_client::AcpProcessCommand> command, EnvironmentMap environment,
             std::filesystem::path data_root, domain::AgentProductName product)
{
    // The store must not be null, since each call dereferences it; the captured pointer keeps it
    // alive as long as the provider.
    return std::make_shared<const agent_client::EnvironmentProvider>(
        [store = std::move(store), command = std::move(command), environment = std::move(environment),
         data_root = std::move(data_root),
         product]() { return load_key(*store, command, environment, data_root, product); });
}

}  // namespace talvaro::agent_runtimes
