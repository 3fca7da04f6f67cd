#pragma once

#include <filesystem>
#include <string_view>

namespace talvaro::agent_installation {

// Yes only when "package.json" in `package_directory` has a "version" text equal, byte for byte,
// to `expected`; any failure on the way answers no.
bool matches_installed_version(const std::filesystem::path& package_directory, std::string_view expected);

}  // namespace talvaro::agent_installation
