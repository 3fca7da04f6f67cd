#pragma once

// Whether an optional dependency applies to this machine, by npm's "os" and "cpu" words.

#include "agent_installation/installer/utils/npm_registry_types.hpp"

#include <string>

namespace talvaro::agent_installation {

struct PlatformWords {
    std::string os;  // "linux"
    std::string cpu;  // "x64", "arm64"
};

// The words of the machine this program was built for.
PlatformWords this_machine_platform();

// Yes when the os list (["*"] when absent) holds exactly the machine's word or "*", and the cpu
// list likewise. Whole texts only: a negated entry ("!win32") never matches, nor does an empty list.
bool optional_dependency_matches_platform(const RegistryManifest& manifest,
                                          const PlatformWords& platform = this_machine_platform());

}  // namespace talvaro::agent_installation
