#pragma once

// A desktop of its own for the tests of what GIO opens: the XDG data and configuration variables
// point at folders made under a test's directory, so GIO reads the handlers from these folders
// only. GIO caches what it has read for the life of the process, and every test case runs in a
// process of its own.

#include "support/environment_variable.hpp"

#include <filesystem>

namespace talvaro::platform::testing {

class PrivateDesktop {
public:
    // Handlers a test registers go to <root>/data/applications, defaults to <root>/config.
    explicit PrivateDesktop(const std::filesystem::path& root)
        : data_("XDG_DATA_HOME", (root / "data").string()),
          data_dirs_("XDG_DATA_DIRS", (root / "system-data").string()),
          config_("XDG_CONFIG_HOME", (root / "config").string()),
          config_dirs_("XDG_CONFIG_DIRS", (root / "system-config").string())
    {
        std::filesystem::create_directories(root / "data/applications");
        std::filesystem::create_directories(root / "system-data");
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "system-config");
    }

private:
    test_support::ScopedEnvironmentVariable data_;
    test_support::ScopedEnvironmentVariable data_dirs_;
    test_support::ScopedEnvironmentVariable config_;
    test_support::ScopedEnvironmentVariable config_dirs_;
};

}  // namespace talvaro::platform::testing
