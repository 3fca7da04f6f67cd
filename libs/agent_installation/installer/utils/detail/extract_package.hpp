#pragma once

// Installs an npm package and its whole dependency tree into one flat directory (the layout of
// node_modules): depth first, dependencies before applicable optional dependencies, each in name
// order, every package once per name and version. Every archive must come from the registry's own
// origin (https; http only for a registry on 127.0.0.1) and match its integrity value before
// anything of it is unpacked.

#include "agent_installation/installer/utils/detail/extract_package_error.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "agent_installation/installer/utils/npm_platform_matching.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::agent_installation {

struct PackageSource {
    std::string registry_base_url;  // without a trailing "/"
    HttpClientSettings http{};
    PlatformWords platform = this_machine_platform();
    // The most one extraction writes to disk, over all its packages.
    std::uint64_t unpack_size_limit = std::uint64_t{4} << 30;
};

core::Result<void, ExtractPackageError>
extract_with_deps(std::string_view specifier, const std::filesystem::path& destination, const PackageSource& source);

}  // namespace talvaro::agent_installation
