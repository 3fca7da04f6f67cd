#pragma once

// The sandbox profile "talvaro" in Grok's sandbox.toml: the fixed denials (the shared temporary
// directories, the application's own, other tools' project settings and the Grok home's
// extension folders), the read-only directories and the writable shared directories. Grok
// enforces it; the application only writes it, recognises the forms it wrote earlier and
// refuses any other.

#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::grok {

// "**/.grok", "**/.grok/**".
std::vector<std::string> grok_project_denials();
// The 26 denials of every .agents folder and of everything in a .grok folder but "skills"; only
// recognised in an older profile, never written.
std::vector<std::string> grok_skill_project_denials();

// The path's text when Grok cannot read it as a pattern: valid UTF-8 ("Grok sandbox requires
// UTF-8 paths"), absolute, without leading or trailing white space and without any of * ? [ and the backslash
// ("Grok sandbox path cannot be represented as a literal path").
core::Result<std::string, agent_client::IoError> literal_path(const std::filesystem::path& path);

// The policy's read-only paths, then its host tool paths that are existing directories holding
// no shared directory.
std::vector<std::filesystem::path> grok_read_only_paths(const agent_client::AgentSandboxPolicy& policy);

// The six lines of the profile with the given project denials.
core::Result<std::string, agent_client::IoError> grok_sandbox_profile_with_project_denials(
    const std::filesystem::path& home, const std::filesystem::path& temporary_directory,
    const std::vector<std::filesystem::path>& writable, const std::vector<std::filesystem::path>& read_only,
    const std::vector<std::string>& project_denials);
// The same with grok_project_denials().
core::Result<std::string, agent_client::IoError>
grok_sandbox_profile(const std::filesystem::path& home, const std::filesystem::path& temporary_directory,
                     const std::vector<std::filesystem::path>& writable,
                     const std::vector<std::filesystem::path>& read_only);

// The JSON string (quotes included) of home/name; not UTF-8: "path contains invalid UTF-8
// characters".
core::Result<std::string, agent_client::IoError> serialized_path(const std::filesystem::path& home,
                                                                 std::string_view name);

// The lines of `profile` that begin neither "read_write = " nor "read_only = ", each ended by a
// line feed.
std::string without_session_paths(std::string_view profile);

// Replaces home/sandbox.toml by `profile` when, apart from its per-session lists, it is a form
// of `profile` or of an alternative that this application wrote earlier. The replacement is a
// complete file renamed over the old one. Anything else is left for install_profile to judge.
core::Result<void, agent_client::IoError> migrate_profile(const std::filesystem::path& home, std::string_view profile,
                                                          const std::vector<std::string>& alternatives);

// Creates the file with `profile` when absent (exclusively, and complete before it appears);
// an existing regular file must hold exactly `profile`, else "Grok sandbox profile differs from
// Talvaro's required policy". Never replaces the file.
core::Result<void, agent_client::IoError> install_profile(const std::filesystem::path& path, std::string_view profile);

}  // namespace talvaro::agent_runtimes::grok
