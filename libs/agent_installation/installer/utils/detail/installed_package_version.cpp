/*
 * Reads an installed package's manifest from disk and tells whether it is at the wanted version.
 */
#include "agent_installation/installer/utils/detail/installed_package_version.hpp"

#include "core/file.hpp"
#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_installation {

bool matches_installed_version(const std::filesystem::path& package_directory, std::string_view expected)
{
    const auto text = core::read_file(package_directory / "package.json");
    if (!text)
        return false;
    const auto document = core::parse_json(*text);
    if (!document)
        return false;
    const auto version = core::get_string(*document, "version");
    // Compared as text, not by semver rules: "1.2.0+a" does not match "1.2.0", and a missing
    // version matches nothing.
    return version && *version == expected;
}

}  // namespace talvaro::agent_installation
