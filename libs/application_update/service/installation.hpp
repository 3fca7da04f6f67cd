#pragma once

// The log lines of the update installation.

#include <filesystem>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::application_update {

// `message` with the meta {field: value}, as an error when `is_error`, else as info.
void log_update(logging::MainLog& log, bool is_error, std::string_view message, std::string_view field,
                std::string_view value);

// A finished replacement: "update:install:done" with the backup path.
void installed(logging::MainLog& log, const std::filesystem::path& backup);

}  // namespace talvaro::application_update
