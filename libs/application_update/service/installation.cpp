/*
 * Builds the log lines of the installation, with installed passing its fixed message through the
 * general log_update.
 */
#include "application_update/service/installation.hpp"

#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::application_update {

void log_update(logging::MainLog& log, bool is_error, std::string_view message, std::string_view field,
                std::string_view value)
{
    // The double braces matter: a pair starting with a string becomes an object, while single
    // braces would give an array of two strings.
    const nlohmann::json meta = {{std::string(field), std::string(value)}};
    if (is_error)
        log.error(message, meta);
    else
        log.info(message, meta);
}

void installed(logging::MainLog& log, const std::filesystem::path& backup)
{
    log_update(log, false, "update:install:done", "backup", backup.string());
}

}  // namespace talvaro::application_update
