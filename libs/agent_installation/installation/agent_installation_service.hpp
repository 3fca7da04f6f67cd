#pragma once

// The installation facade: installs a product through the agent installer, keeps one record per
// product in the database, and answers a product's status from its record and what the installer
// detects on disk. No operation fails: every failure is folded into the answer.

#include "agent_installation/installation/ipc.hpp"
#include "agent_installation/installer/agent_installer.hpp"
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/sqlite/connection_pool.hpp"
#include "domain/agents/agent_types.hpp"
#include "logging/main_log.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace talvaro::agent_installation {

// Serves one product; what else it offers is for its users to add.
class AgentInstallationAdapter {
public:
    virtual ~AgentInstallationAdapter() = default;
    virtual domain::AgentProductName agent_product() const = 0;
};

struct AgentInstallationInstallOptions {
    // Whether the Host agreed to the product's terms; absent counts as no.
    std::function<bool()> consent;
};

struct VerificationOutcome {
    bool verified = false;
    std::optional<std::string> message;
    bool operator==(const VerificationOutcome&) const = default;
};

class AgentInstallationService {
public:
    virtual ~AgentInstallationService() = default;
    // Replaces (and drops) the adapter registered for the same product.
    virtual void register_adapter(std::shared_ptr<AgentInstallationAdapter> adapter) = 0;
    virtual std::shared_ptr<AgentInstallationAdapter> get_adapter(domain::AgentProductName product) const = 0;
    // Blocks the calling worker for the whole installation.
    virtual AgentInstallationStatusPayload install(domain::AgentProductName product,
                                                   AgentInstallationInstallOptions options) = 0;
    virtual VerificationOutcome verify(domain::AgentProductName product) = 0;
    virtual AgentInstallationStatusPayload get_status(domain::AgentProductName product) = 0;
};

// What a product's status is, from its record and what detection answered (a path when present).
AgentInstallationStatusPayload decide_installation_status(const agent_persistence::AgentInstallationRecord& record,
                                                          const std::optional<std::string>& detected);

// Installations of one product take turns, so its records go installing → installed/failed for
// one installation before the next begins; different products install side by side.
class DefaultAgentInstallationService final : public AgentInstallationService {
public:
    DefaultAgentInstallationService(std::shared_ptr<const AgentInstaller> installer,
                                    agent_persistence::sqlite::ConnectionPool database,
                                    std::shared_ptr<logging::MainLog> log);
    ~DefaultAgentInstallationService() override;
    DefaultAgentInstallationService(const DefaultAgentInstallationService&) = delete;
    DefaultAgentInstallationService& operator=(const DefaultAgentInstallationService&) = delete;

    void register_adapter(std::shared_ptr<AgentInstallationAdapter> adapter) override;
    std::shared_ptr<AgentInstallationAdapter> get_adapter(domain::AgentProductName product) const override;
    AgentInstallationStatusPayload install(domain::AgentProductName product,
                                           AgentInstallationInstallOptions options) override;
    VerificationOutcome verify(domain::AgentProductName product) override;
    AgentInstallationStatusPayload get_status(domain::AgentProductName product) override;

private:
    struct Turns;

    agent_persistence::sqlite::SqliteResult<void> save_record(domain::AgentProductName product,
                                                              domain::AgentInstallationState state,
                                                              std::optional<std::string> installed_path,
                                                              std::optional<std::string> last_error);
    AgentInstallationStatusPayload persistence_error_status(domain::AgentProductName product,
                                                            const agent_persistence::sqlite::SqliteError& error);

    std::shared_ptr<const AgentInstaller> installer_;
    agent_persistence::sqlite::ConnectionPool database_;
    std::shared_ptr<logging::MainLog> log_;
    mutable std::shared_mutex adapters_mutex_;
    std::map<domain::AgentProductName, std::shared_ptr<AgentInstallationAdapter>> adapters_;
    std::unique_ptr<Turns> turns_;
};

}  // namespace talvaro::agent_installation
