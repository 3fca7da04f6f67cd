/*
 * Keeps a stored installation record for each agent product and reports a status that combines the
 * record with what the installer finds on disk. An installation asks for consent, waits for its
 * turn, saves "installing", runs the installer, saves the outcome, and then reads the status back
 * the way any caller would. Database errors do not reach callers as errors: they are logged and
 * returned as a failed status. The adapters are a separate table by product, guarded by its own
 * lock.
 */
#include "agent_installation/installation/agent_installation_service.hpp"

#include "agent_installation/installer/detail/keyed_turns.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace talvaro::agent_installation {

using domain::AgentInstallationState;
using domain::AgentProductName;

namespace {

// The base fields for a log entry. Callers add "path" or "error" to the returned object.
nlohmann::json meta(AgentProductName product)
{
    return {{"agentProduct", domain::to_wire(product)}};
}

}  // namespace

// Defined here, so the keyed_turns header is needed in this file alone. This is also why the
// destructor is defaulted below and not in the class: destroying the pointer needs the complete
// type.
struct DefaultAgentInstallationService::Turns {
    detail::KeyedTurns<AgentProductName> products;
};

// Lets detection correct a record that no longer matches the disk. The record's last error is
// carried into each result, whatever the state becomes.
AgentInstallationStatusPayload decide_installation_status(const agent_persistence::AgentInstallationRecord& record,
                                                          const std::optional<std::string>& detected)
{
    AgentInstallationStatusPayload status{record.agent_product, record.state, std::nullopt, record.last_error};
    switch (record.state) {
    case AgentInstallationState::Installing:
    // While work is under way, files may be half in place, so detection is ignored and the
    // record's state and path stand.
    case AgentInstallationState::Repairing: status.installed_path = record.installed_path; return status;
    case AgentInstallationState::AuthRequired:
        // Signing in makes sense only for something installed: detected gives AuthRequired with
        // the detected path, not detected gives Missing with no path.
        status.state = detected ? AgentInstallationState::AuthRequired : AgentInstallationState::Missing;
        status.installed_path = detected;
        return status;
    case AgentInstallationState::Failed:
        // A failure stands only while nothing is detected. If a runtime is found, the code goes on
        // below and reports Installed with the detected path.
        if (!detected) {
            status.installed_path = record.installed_path;
            return status;
        }
        break;
    default: break;
    }
    // Reached for Installed, Missing and other states not handled above, and for a detected
    // Failed. A record saying Installed with nothing detected becomes Missing.
    status.state = detected ? AgentInstallationState::Installed : AgentInstallationState::Missing;
    status.installed_path = detected;
    return status;
}

DefaultAgentInstallationService::DefaultAgentInstallationService(std::shared_ptr<const AgentInstaller> installer,
                                                                 agent_persistence::sqlite::ConnectionPool database,
                                                                 std::shared_ptr<logging::MainLog> log)
    : installer_(std::move(installer)), database_(std::move(database)), log_(std::move(log)),
      turns_(std::make_unique<Turns>())
{
}

DefaultAgentInstallationService::~DefaultAgentInstallationService() = default;

void DefaultAgentInstallationService::register_adapter(std::shared_ptr<AgentInstallationAdapter> adapter)
{
    if (!adapter)
        return;
    // Declared outside the locked block, so the old adapter's destructor, if this was the last
    // reference, runs without the mutex and may itself use this service.
    std::shared_ptr<AgentInstallationAdapter> replaced;
    {
        const std::unique_lock lock(adapters_mutex_);
        // The key is read from the adapter before the next line moves it away. A second adapter
        // for a product takes the first one's place.
        auto& slot = adapters_[adapter->agent_product()];
        replaced = std::exchange(slot, std::move(adapter));
    }
    // `replaced` is dropped here, outside the lock.
}

// Returns a shared pointer, so the caller's adapter stays valid even if another is registered for
// the product meanwhile. Null means none is registered.
std::shared_ptr<AgentInstallationAdapter> DefaultAgentInstallationService::get_adapter(AgentProductName product) const
{
    const std::shared_lock lock(adapters_mutex_);
    const auto found = adapters_.find(product);
    return found == adapters_.end() ? nullptr : found->second;
}

AgentInstallationStatusPayload DefaultAgentInstallationService::get_status(AgentProductName product)
{
    auto record = agent_persistence::get_agent_installation_record(database_, product);
    if (!record)
        return persistence_error_status(product, record.error());
    // The outer value says whether the query worked, the inner one whether there is a row. No row
    // is reported as Missing, not as a failure.
    if (!*record)
        return {product, AgentInstallationState::Missing, std::nullopt,
                "Installation record has not been initialized."};
    return decide_installation_status(**record, installer_->detect(product));
}

AgentInstallationStatusPayload DefaultAgentInstallationService::install(AgentProductName product,
                                                                        AgentInstallationInstallOptions options)
{
    // Checked before the turn is taken and before anything is saved, so a refusal neither waits
    // nor changes the record. A missing callback counts as a refusal.
    if (!options.consent || !options.consent())
        return {product, AgentInstallationState::Failed, std::nullopt, "consent-required"};

    // A local that lives until the method returns, so the turn covers both saves, the installer's
    // run and the final status. get_status takes no turn, so it can be called from here, and from
    // elsewhere while an installation runs.
    const auto turn = turns_->products.take(product);
    // Saved before the installer starts, so that others see the work in progress. If this fails,
    // the installer is not run.
    if (auto saved = save_record(product, AgentInstallationState::Installing, std::nullopt, std::nullopt); !saved)
        return persistence_error_status(product, saved.error());
    log_->info("Starting app-managed agent installation", meta(product));

    InstallOptions installer_options;
    installer_options.consent = [] { return true; };  // the Host agreed above
    const InstallResult result = installer_->install(product, std::move(installer_options));

    agent_persistence::sqlite::SqliteResult<void> saved;
    // Both are needed: an Installed result without a path is handled as a failure.
    if (result.state == InstallState::Installed && result.installed_path) {
        auto fields = meta(product);
        fields["path"] = *result.installed_path;
        log_->info("App-managed agent installation completed", fields);
        saved = save_record(product, AgentInstallationState::Installed, result.installed_path, std::nullopt);
    } else {
        auto fields = meta(product);
        fields["error"] = result.error ? nlohmann::json(*result.error) : nlohmann::json(nullptr);
        log_->error("App-managed agent installation failed", fields);
        saved = save_record(product, AgentInstallationState::Failed, std::nullopt, result.error);
    }
    // If the outcome cannot be saved, the caller gets Failed even when the installer succeeded,
    // because the record would not show it.
    if (!saved)
        return persistence_error_status(product, saved.error());
    // Goes through detection again, so a success the installer reports but detection cannot
    // confirm comes back as Missing.
    return get_status(product);
}

// Relies on detection alone; the stored record is neither read nor changed.
VerificationOutcome DefaultAgentInstallationService::verify(AgentProductName product)
{
    if (installer_->detect(product))
        return {true, std::nullopt};
    return {false, "Managed runtime is not installed."};
}

agent_persistence::sqlite::SqliteResult<void>
DefaultAgentInstallationService::save_record(AgentProductName product, AgentInstallationState state,
                                             std::optional<std::string> installed_path,
                                             std::optional<std::string> last_error)
{
    agent_persistence::AgentInstallationInput input;
    input.agent_product = product;
    input.version = std::nullopt;
    input.installed_path = std::move(installed_path);
    input.state = state;
    input.last_error = std::move(last_error);
    // The repository reads the row back after the upsert; the row itself is not needed here.
    auto saved = agent_persistence::save_agent_installation_record(database_, input);
    // Passes on the error alone, so callers can turn it into a status with
    // persistence_error_status.
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return {};
}

// The same text goes to the log and into the status, so what a user sees can be found in the log.
// Nothing is written to the database here, as it has just failed.
AgentInstallationStatusPayload
DefaultAgentInstallationService::persistence_error_status(AgentProductName product,
                                                          const agent_persistence::sqlite::SqliteError& error)
{
    const std::string text = error.display();
    auto fields = meta(product);
    fields["error"] = text;
    log_->error("Agent installation persistence failed", fields);
    return {product, AgentInstallationState::Failed, std::nullopt, text};
}

}  // namespace talvaro::agent_installation
