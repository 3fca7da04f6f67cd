/*
 * Decides whether a package's os and cpu lists admit a platform, whose words for the running build
 * are fixed at compile time by the processor.
 */
#include "agent_installation/installer/utils/npm_platform_matching.hpp"

#include <algorithm>

namespace talvaro::agent_installation {
namespace {

bool list_allows(const std::optional<StringOrList>& list, const std::string& word)
{
    // A missing list sets no constraint, but a present and empty one admits nothing, because
    // any_of over no values is false. The list ["darwin", "linux"] admits "linux".
    if (!list)
        return true;
    const auto& values = list->as_vec();
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return v == word || v == "*"; });
}

}  // namespace

PlatformWords this_machine_platform()
{
#if defined(__x86_64__)
    return {"linux", "x64"};
#elif defined(__aarch64__)
    return {"linux", "arm64"};
#else
#error "no npm platform words for this processor"
#endif
}

bool optional_dependency_matches_platform(const RegistryManifest& manifest, const PlatformWords& platform)
{
    return list_allows(manifest.os, platform.os) && list_allows(manifest.cpu, platform.cpu);
}

}  // namespace talvaro::agent_installation
