/*
 * Chooses the strategy for an agent product and runs its detection or installation in that
 * product's directory. install checks consent, takes the product's turn and hands Grok straight to
 * its strategy; Claude and Codex first get the Node runtime and a package source naming the
 * registry to fetch from. A failing step ends the installation with its message as a failed
 * result.
 */
#include "agent_installation/installer/agent_installer.hpp"

#include "agent_installation/installer/detail/installer_preflight.hpp"
#include "agent_installation/installer/detail/tos.hpp"
#include "agent_installation/installer/strategies/detail/claude_strategy.hpp"
#include "agent_installation/installer/strategies/detail/codex_strategy.hpp"
#include "agent_installation/installer/strategies/detail/grok_strategy.hpp"
#include "agent_installation/installer/utils/detail/npm_registry_address.hpp"
#include "agent_installation/installer/utils/get_agent_base_dir.hpp"

namespace talvaro::agent_installation {

using domain::AgentProductName;

// Products are keyed, so different ones do not wait for each other, while the runtime has one turn
// for all. The struct sits behind a pointer, which lets the const install change it.
struct DefaultAgentInstaller::Turns {
    detail::KeyedTurns<AgentProductName> products;
    installer_preflight::RuntimeTurns runtime;
};

DefaultAgentInstaller::DefaultAgentInstaller(std::shared_ptr<const ManagedNodeRuntime> runtime,
                                             AgentInstallerSettings settings)
    : runtime_(std::move(runtime)), settings_(std::move(settings)), turns_(std::make_unique<Turns>())
{
}

// Defaulted here, where Turns is complete, because the unique_ptr must be able to delete it.
DefaultAgentInstaller::~DefaultAgentInstaller() = default;

std::filesystem::path DefaultAgentInstaller::product_directory(AgentProductName product) const
{
    const char* name = product == AgentProductName::ClaudeCode ? "claude"
        : product == AgentProductName::Codex                   ? "codex"
                                                               : "grok-build";
    return settings_.agents_directory.empty() ? get_agent_base_dir(name) : settings_.agents_directory / name;
}

std::optional<std::string> DefaultAgentInstaller::detect(AgentProductName product) const
{
    const auto directory = product_directory(product);
    switch (product) {
    case AgentProductName::ClaudeCode:
        // Without the Node runtime the product counts as absent, even when its files are in place.
        // Grok has no such condition.
        if (!runtime_->detect())
            return std::nullopt;
        return ClaudeStrategy(directory).detect();
    case AgentProductName::Codex:
        if (!runtime_->detect())
            return std::nullopt;
        return CodexStrategy(directory, settings_.codex_adapter).detect();
    case AgentProductName::GrokBuild: return GrokStrategy(directory, settings_.grok).detect();
    }
    return std::nullopt;
}

InstallResult DefaultAgentInstaller::install(AgentProductName product, std::optional<InstallOptions> options) const
{
    // Comes before the turn, so a call without consent does not wait for another installation and
    // touches no directory.
    if (auto consented = installer_preflight::check_consent(options); !consented)
        return InstallResult::failed(consented.error().message);
    // The named local keeps the turn until the function returns; a discarded temporary would give
    // it up at once.
    const auto turn = turns_->products.take(product);
    const auto directory = product_directory(product);

    if (product == AgentProductName::GrokBuild)
        return GrokStrategy(directory, settings_.grok).install(options);

    // The runtime's turn is asked for while the product's is held. Claude and Codex installing
    // side by side meet here, so keep this order in new code to avoid a deadlock.
    auto node = installer_preflight::ensure_node_runtime(*runtime_, turns_->runtime);
    if (!node)
        return InstallResult::failed(node.error().message);
    PackageSource source;
    source.http = settings_.http;
    source.unpack_size_limit = settings_.unpack_size_limit;
    source.platform = settings_.platform;
    // A configured address skips the question to npm; otherwise a failure to learn the address
    // ends the installation.
    if (settings_.registry_base_url) {
        source.registry_base_url = *settings_.registry_base_url;
    } else {
        // The runtime's folder holds bin/node.
        const auto runtime_directory = std::filesystem::path(*node).parent_path().parent_path();
        // For a node at "/r/bin/node" the two parent steps give "/r/bin" and then "/r", the folder
        // passed here.
        auto registry = npm_registry_address(runtime_directory);
        if (!registry)
            return InstallResult::failed(registry.error().message);
        source.registry_base_url = std::move(*registry);
    }

    // Grok has already returned, so anything but Claude is Codex here. A new product would need
    // its own branch, or it would be installed as Codex.
    auto installed = product == AgentProductName::ClaudeCode
        ? ClaudeStrategy(directory).try_install(source, options)
        : CodexStrategy(directory, settings_.codex_adapter).try_install(source, options);
    if (!installed)
        return InstallResult::failed(installed.error().message);
    return InstallResult::installed(std::move(*installed));
}

std::string DefaultAgentInstaller::get_consent_text(AgentProductName product) const
{
    return tos::consent_text(product);
}

std::shared_ptr<DefaultAgentInstaller> agent_installer()
{
    return std::make_shared<DefaultAgentInstaller>(std::make_shared<NodeRuntimeInstaller>());
}

}  // namespace talvaro::agent_installation
