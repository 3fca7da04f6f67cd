/*
 * Builds the update service from a start-up configuration, filling in copies so that the caller's
 * configuration stays unchanged.
 */
#include "commands/update_configuration.hpp"

#include "application_update/website_endpoint.hpp"

namespace talvaro::commands::update_configuration {

std::shared_ptr<application_update::UpdateService> create_service(const UpdateConfiguration& configuration)
{
    auto website_settings = configuration.website;
    // A log chosen for the website itself wins; otherwise it gets the service's log, which may be
    // null too.
    if (!website_settings.log)
        website_settings.log = configuration.log;
    application_update::UpdateServiceSettings settings;
    // Without a data directory kept_update keeps its default and the service is still built.
    if (configuration.data_directory)
        settings.kept_update = application_update::KeptUpdate(*configuration.data_directory / "updates");
    settings.blocking_pool = configuration.blocking_pool;
    settings.verifier = configuration.verifier;
    settings.log = configuration.log;
    return std::make_shared<application_update::UpdateService>(
        std::make_shared<application_update::HttpUpdateWebsite>(std::move(website_settings)),
        std::string(application_update::kFreeEdition), std::string(application_update::kUpdateTarget),
        configuration.running_version, std::move(settings));
}

}  // namespace talvaro::commands::update_configuration
