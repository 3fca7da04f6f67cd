#pragma once

// How the update service is configured and built at start-up.

#include "application_update/http_website.hpp"
#include "application_update/service/update_service.hpp"
#include "application_update/service/verification.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvaro::core {
class TaskRunner;
}
namespace talvaro::logging {
class MainLog;
}

namespace talvaro::commands {

// What the service is built from: the application's part of it, and the website and key that
// tests point elsewhere (the application keeps their defaults).
struct UpdateConfiguration {
    // The application data directory; none when it could not be resolved.
    std::optional<std::filesystem::path> data_directory;
    // The application's own semantic version.
    std::string running_version;
    // Where verifications run.
    std::weak_ptr<core::TaskRunner> blocking_pool;
    // The main log when null.
    std::shared_ptr<logging::MainLog> log;
    application_update::HttpUpdateWebsiteSettings website;
    application_update::SignatureVerifier verifier;
};

namespace update_configuration {

// The HTTP update website, the "free" edition, this build's target and the running version; the
// updates directory is "<data directory>/updates" when there is a data directory.
std::shared_ptr<application_update::UpdateService> create_service(const UpdateConfiguration& configuration);

}  // namespace update_configuration
}  // namespace talvaro::commands
