#pragma once

// The places in the Host's home directory never granted to an agent, whatever the discovered
// tools suggest: the private folders, credential locations, the whole configuration and data
// folders as such, and the application's own data directory.

#include <filesystem>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes {

class ProtectedPaths {
public:
    // `home`: the canonical home directory.
    ProtectedPaths(std::filesystem::path home, const std::filesystem::path& application_data_directory);

    // No for the home directory and its ancestors, for the folders refused as themselves
    // (Library, .config, .local/share; places inside them are allowed unless listed), and for
    // anything inside a protected entry.
    bool permits(const std::filesystem::path& path) const;
    // As permits, and never a direct child of the home directory: such a folder may be granted
    // by name but is not taken as an installation prefix.
    bool permits_prefix(const std::filesystem::path& path) const;

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& library() const { return library_; }
    // The protected entries in order, the application data directory last of them; then the
    // canonical targets of the existing entries named through a link, except the home folder,
    // its ancestors and "/".
    const std::vector<std::filesystem::path>& protected_paths() const { return protected_; }

private:
    std::filesystem::path home_;
    std::filesystem::path library_;
    std::vector<std::filesystem::path> refused_as_themselves_;
    std::vector<std::filesystem::path> protected_;
};

// The name, lower-cased with invalid UTF-8 replaced, contains "credentials" or "secret".
bool is_credential_name(std::string_view file_name);

}  // namespace talvaro::agent_runtimes
