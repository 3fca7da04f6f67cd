#pragma once

// The agent installer: for each agent product, where it lives under the agents' base directory,
// which pinned versions make it present, how to put it there, and what the Host agrees to first.
// It writes nothing but the products' files; records and their states are the installation
// service's.

#include "agent_installation/installer/node_runtime.hpp"
#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"
#include "agent_installation/installer/strategies/grok_binary_provisioning.hpp"
#include "agent_installation/installer/types.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "agent_installation/installer/utils/npm_platform_matching.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

class AgentInstaller {
public:
    virtual ~AgentInstaller() = default;
    // The product's installed path when it is present; every failure on the way means "not present".
    virtual std::optional<std::string> detect(domain::AgentProductName product) const = 0;
    // Blocks the calling worker for the whole installation; every failure is a failed result.
    virtual InstallResult install(domain::AgentProductName product, std::optional<InstallOptions> options) const = 0;
    virtual std::string get_consent_text(domain::AgentProductName product) const = 0;
};

struct AgentInstallerSettings {
    // Holds "claude", "codex" and "grok-build"; empty: get_agent_base_dir.
    std::filesystem::path agents_directory;
    // The npm registry, without a trailing "/"; absent: the one npm's own configuration names,
    // asked of the managed runtime.
    std::optional<std::string> registry_base_url;
    HttpClientSettings http;
    // The most one package extraction writes to disk.
    std::uint64_t unpack_size_limit = std::uint64_t{4} << 30;
    PlatformWords platform = this_machine_platform();
    CodexAdapterDigests codex_adapter;
    GrokProvisioningSettings grok;
};

// Installations of one product take turns: a second waits for the first and then finds what it
// installed; installations of different products run side by side, and the managed runtime
// they share has a turn of its own. Detection takes no turn, so a status asked during an
// installation is answered at once (a half-installed product is simply not present yet; the
// Codex adapter it may adjust is replaced by a rename, never rewritten in place). A turn is
// waited for without a stop token: it lasts one installation, whose every step is bounded by
// the HTTP client's and the version probe's time-outs.
class DefaultAgentInstaller final : public AgentInstaller {
public:
    explicit DefaultAgentInstaller(std::shared_ptr<const ManagedNodeRuntime> runtime,
                                   AgentInstallerSettings settings = {});
    ~DefaultAgentInstaller() override;
    DefaultAgentInstaller(const DefaultAgentInstaller&) = delete;
    DefaultAgentInstaller& operator=(const DefaultAgentInstaller&) = delete;

    std::optional<std::string> detect(domain::AgentProductName product) const override;
    InstallResult install(domain::AgentProductName product, std::optional<InstallOptions> options) const override;
    std::string get_consent_text(domain::AgentProductName product) const override;

    // "<agents>/claude", "<agents>/codex", "<agents>/grok-build".
    std::filesystem::path product_directory(domain::AgentProductName product) const;

private:
    struct Turns;

    std::shared_ptr<const ManagedNodeRuntime> runtime_;
    AgentInstallerSettings settings_;
    std::unique_ptr<Turns> turns_;
};

// The installer the application runs: its runtime is a NodeRuntimeInstaller.
std::shared_ptr<DefaultAgentInstaller> agent_installer();

}  // namespace talvaro::agent_installation
