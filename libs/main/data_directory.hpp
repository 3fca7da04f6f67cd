#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::main {

enum class DataDirectoryErrorKind {
    HomeNotSet,  // neither an override, an absolute XDG_DATA_HOME nor HOME
};

struct DataDirectoryError {
    DataDirectoryErrorKind kind = DataDirectoryErrorKind::HomeNotSet;
    std::string message;

    const std::string& display() const { return message; }
};

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// The application's per-user data directory: $TALVARO_DATA_DIR when set, else
// $XDG_DATA_HOME/com.talvaro (an absolute XDG_DATA_HOME only), else
// $HOME/.local/share/com.talvaro. Empty values count as unset. Nothing is created.
core::Result<std::filesystem::path, DataDirectoryError>
application_data_directory(const EnvironmentLookup& environment = process_environment);

}  // namespace talvaro::main
