#pragma once

// Which version of a package document a requirement picks: a dist-tag by its name, otherwise the
// highest version that one of the "||" alternatives allows.

#include "agent_installation/installer/utils/detail/extract_package_error.hpp"
#include "agent_installation/installer/utils/npm_registry_types.hpp"

#include <string>
#include <string_view>

namespace talvaro::agent_installation {

// A dist-tag's version as it is written (listed in "versions" or not), or the highest matching
// version in its canonical text; InvalidVersionRequirement or NoMatchingVersion.
core::Result<std::string, ExtractPackageError> select_version(std::string_view name, std::string_view requirement,
                                                              const RegistryPackument& packument);

// One alternative written npm's way: when every white-space-separated token begins with "<",
// "=" or ">", the tokens joined with ", " (">=1.2.3 <2.0.0" → ">=1.2.3, <2.0.0"); otherwise unchanged.
std::string normalize_npm_range(std::string_view part);

}  // namespace talvaro::agent_installation
