#pragma once

// The wrapper shell Grok runs its bash commands with ("talvaro-shell/bash" in the Grok home,
// announced in GROK_SHELL): a plain non-login bash that sees the Host-side home the agent
// environment was built with, while Grok itself runs with its isolated one.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_runtimes::grok {

// The script: "#!/bin/bash", an export of HOME (single-quoted, each ' written '\'') only when
// a home value is given, then the exec of /bin/bash without profile or rc files.
std::string grok_shell_script(const std::optional<std::string>& home_value);

// Writes the script by a temporary file renamed over home/talvaro-shell/bash (mode 0755) and
// sets GROK_SHELL to its canonical path, only once every step has succeeded. A canonical path
// that is not UTF-8 fails with "Grok shell path is not UTF-8"; file-system errors pass through.
core::Result<void, agent_client::IoError> install_grok_shell(const std::filesystem::path& home,
                                                             const std::optional<std::string>& home_value,
                                                             agent_client::EnvironmentMap& environment);

}  // namespace talvaro::agent_runtimes::grok
