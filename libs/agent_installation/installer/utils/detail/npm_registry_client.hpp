#pragma once

// Finds the one version document (manifest) a package specifier asks for, from the npm registry at
// a base address (no trailing "/"): an exact version is fetched directly, anything else is
// chosen from the package document.

#include "agent_installation/installer/utils/detail/extract_package_error.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "agent_installation/installer/utils/npm_registry_types.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace talvaro::agent_installation {

struct PackageSpec {
    std::string name;
    std::string requirement;
};

// "@scope/pkg@^1.2" → ("@scope/pkg", "^1.2"); a bare name or a specifier ending in "@" is InvalidSpec.
core::Result<PackageSpec, ExtractPackageError> parse_spec(std::string_view specifier);

// The name as one URL path segment: every "/" becomes "%2f".
std::string registry_package_name(std::string_view name);

// An npm package name that is safe as a folder name and a URL path segment: "name" or
// "@scope/name", each part 1+ characters of letters, digits and "-._~!*'()", not starting with
// "." or "_", not "node_modules", 214 characters at most.
bool is_valid_npm_name(std::string_view name);

class RegistryClient {
public:
    RegistryClient(std::string base_url, const HttpClient& http) : base_url_(std::move(base_url)), http_(http) {}

    // The manifest of `name` that `requirement` picks. The name is checked first (InvalidPackageName).
    core::Result<RegistryManifest, ExtractPackageError> resolve_manifest(std::string_view name,
                                                                         std::string_view requirement) const;

    const std::string& base_url() const { return base_url_; }
    const HttpClient& http() const { return http_; }

private:
    core::Result<std::string, ExtractPackageError> fetch(const std::string& url) const;

    std::string base_url_;
    const HttpClient& http_;
};

// parse_spec, then one level of "npm:" alias ("pkg@npm:other@^3" resolves other at ^3), then
// resolve_manifest.
core::Result<RegistryManifest, ExtractPackageError> resolve_spec_manifest(const RegistryClient& client,
                                                                          std::string_view specifier);

}  // namespace talvaro::agent_installation
