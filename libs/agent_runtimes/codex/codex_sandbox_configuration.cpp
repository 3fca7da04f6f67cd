/*
 * Checks that a Codex launch can be confined, prepares its private folders and writes the sandbox
 * document into its environment. prepare_codex_sandbox_environment drives the work: it refuses
 * foreign configuration sources, resolves home and workspace, decides whether the home needs a
 * denial, makes the folders and then sets the variables. The path comparisons rely on resolved
 * paths, so the resolving has to come first. codex_sandbox_configuration only builds the JSON and
 * touches no files.
 */
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"

#include "agent_runtimes/codex/detail/unavailable.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace talvaro::agent_runtimes::codex {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentClientError;
using detail::unavailable;

AgentClientError file_unavailable(const core::FileError& error)
{
    return unavailable(error.display());
}

std::string text_of(const fs::path& path)
{
    return core::decode_lossy(path.native());
}

core::Result<fs::path, AgentClientError> canonical_or_error(const fs::path& path)
{
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error)
        return std::unexpected(file_unavailable(core::FileError{"canonicalize", path, error.value()}));
    return resolved;
}

// A directory of the agent's own (0700: its temporary files are nobody else's) that is no link
// and lies behind none.
core::Result<void, AgentClientError> private_directory(const fs::path& path)
{
    // An existing entry is accepted so that later launches can reuse the folder. EEXIST does not
    // tell what kind of entry it is, which is why lstat follows.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(file_unavailable(core::FileError{"mkdir", path, errno}));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::unexpected(file_unavailable(core::FileError{"lstat", path, errno}));
    if (S_ISLNK(status.st_mode))
        return std::unexpected(unavailable(std::string(kCodexTemporaryDirectoryIsLink)));
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(file_unavailable(core::FileError{"mkdir", path, ENOTDIR}));
    const auto resolved = TRY(canonical_or_error(path));
    // The link test above sees only the last component. A link higher up shows as a difference
    // between the resolved path and the given one, so callers must pass a path whose parent is
    // already canonical.
    if (!core::same_path(resolved, path))
        return std::unexpected(unavailable(std::string(kCodexTemporaryDirectoryIsLink)));
    // The mask includes the set-id and sticky bits, so both 0755 and 01700 are brought to 0700.
    // Changing the mode through a descriptor opened without following links keeps the change off a
    // link's target. If the open fails, fchmod is not called and errno still holds the open's
    // error.
    if ((status.st_mode & 07777) != 0700) {
        const core::UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory || ::fchmod(directory.get(), 0700) != 0)
            return std::unexpected(file_unavailable(core::FileError{"chmod", path, errno}));
    }
    return {};
}

// Empties "npmrc" without ever writing through a link: a symbolic link is refused by the open,
// a hard link (a second name of some other file) by its link count, a FIFO or socket by the
// non-blocking open or the type check, so an agent cannot have a file of the Host's emptied.
core::Result<void, AgentClientError> empty_npmrc(const fs::path& path)
{
    // O_TRUNC is left out on purpose: it would empty the file before its type and link count were
    // known.
    auto file = core::open_no_follow(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
    if (!file)
        return std::unexpected(file_unavailable(file.error()));
    struct stat status {};
    // Examining the descriptor and not the path ties these checks and the truncation to the same
    // file.
    if (::fstat(file->get(), &status) != 0)
        return std::unexpected(file_unavailable(core::FileError{"fstat", path, errno}));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(file_unavailable(core::FileError{"open", path, EINVAL}));
    if (status.st_nlink != 1)
        return std::unexpected(file_unavailable(core::FileError{"open", path, EMLINK}));
    if (::ftruncate(file->get(), 0) != 0)
        return std::unexpected(file_unavailable(core::FileError{"truncate", path, errno}));
    return {};
}

// A path as it resolves, as far as it exists; the path itself when nothing of it does.
fs::path resolved_as_far_as_possible(const fs::path& path)
{
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

// The first path must be resolved already; the places are resolved here. Where /tmp is a link to
// /private/tmp, a home at /private/tmp/h therefore still counts as inside "/tmp". An empty list
// gives false.
bool lies_inside_any(const fs::path& canonical, const std::vector<fs::path>& places)
{
    for (const auto& place : places)
        if (core::path_starts_with(canonical, resolved_as_far_as_possible(place)))
            return true;
    return false;
}

// Whether the home needs an entry of its own: not when a temporary denial hides it already. A
// home hidden so but inside a folder the document opens would be open to the agent.
core::Result<bool, AgentClientError> home_needs_its_denial(const fs::path& canonical_home,
                                                           const fs::path& canonical_workspace,
                                                           const std::vector<fs::path>& writable_roots,
                                                           const std::vector<fs::path>& readable_paths,
                                                           const CodexSystemPaths& system)
{
    // A home at /home/u/codex gets its own entry.
    if (!lies_inside_any(canonical_home, system.denied_temporary_places))
        return true;
    // For a home at /tmp/data/codex, a readable /tmp/data leads to refusal; if no opened folder
    // contains the home, the result is false and the /tmp denial suffices.
    if (lies_inside_any(canonical_home, {canonical_workspace}) || lies_inside_any(canonical_home, writable_roots) ||
        lies_inside_any(canonical_home, readable_paths))
        return std::unexpected(unavailable(std::string(kCodexHomeInsideOpenedTemporaryPlace)));
    return false;
}

}  // namespace

core::Result<void, IoError> reject_source(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only ENOENT counts as absent. Errors such as EACCES or ENOTDIR are failures, because
        // they do not show that the source is missing.
        if (errno == ENOENT)
            return {};
        return std::unexpected(IoError::from(core::FileError{"lstat", path, errno}));
    }
    return std::unexpected(
        IoError{std::errc::permission_denied, std::string(kExternalCodexConfigurationPrefix) + text_of(path)});
}

core::Result<void, IoError> verify_configuration_sources(const fs::path& codex_home, const fs::path& workspace,
                                                         const CodexSystemPaths& system)
{
    // Presence alone is refused: the contents are not read, so even an empty file or folder at one
    // of these paths stops the launch.
    const fs::path sources[] = {
        codex_home / "config.toml",           codex_home / "rules",           system.config_file,
        workspace / ".codex" / "config.toml", workspace / ".codex" / "rules",
    };
    for (const auto& source : sources)
        TRY(reject_source(source));
    return {};
}

nlohmann::json codex_sandbox_configuration(const fs::path& canonical_codex_home,
                                           const std::vector<fs::path>& writable_roots,
                                           const std::vector<fs::path>& readable_paths, bool deny_home)
{
    // Set in this order: a later entry for the same path replaces an earlier one, so a path that is
    // both writable and readable ends read-only.
    nlohmann::json filesystem = nlohmann::json::object();
    filesystem[":minimal"] = "read";
    filesystem[":slash_tmp"] = "deny";
    filesystem["/var/tmp"] = "deny";
    filesystem[":workspace_roots"] = "write";
    if (deny_home)
        filesystem[text_of(canonical_codex_home)] = "deny";
    for (const auto& root : writable_roots)
        filesystem[text_of(root)] = "write";
    for (const auto& path : readable_paths)
        filesystem[text_of(path)] = "read";

    // This profile extends the first, so it only restates the writable entries as "read"; the
    // denials and the disabled network stand in the base profile.
    nlohmann::json read_only_filesystem = nlohmann::json::object();
    read_only_filesystem[":workspace_roots"] = "read";
    for (const auto& root : writable_roots)
        read_only_filesystem[text_of(root)] = "read";
    for (const auto& path : readable_paths)
        read_only_filesystem[text_of(path)] = "read";

    nlohmann::json features = nlohmann::json::object();
    for (const char* feature : {"apps", "plugins", "remote_plugin", "recommended_plugins", "hooks", "codex_hooks",
                                "plugin_hooks", "skill_mcp_dependency_install", "multi_agent"})
        features[feature] = false;
    features["exec_permission_approvals"] = true;

    nlohmann::json document = nlohmann::json::object();
    // The empty array here and the empty object for "mcp_servers" are spelled out because a
    // default-constructed JSON value would be written as null.
    document["project_root_markers"] = nlohmann::json::array();
    document["default_permissions"] = "talvaro";
    // The library turns a braced list into an object when its elements are pairs that start with a
    // string, so this nesting yields objects and not arrays.
    document["permissions"] = {
        {"talvaro", {{"filesystem", std::move(filesystem)}, {"network", {{"enabled", false}}}}},
        {"talvaro_read_only", {{"extends", "talvaro"}, {"filesystem", std::move(read_only_filesystem)}}},
    };
    document["mcp_servers"] = nlohmann::json::object();
    document["features"] = std::move(features);
    return document;
}

// The refusals up to the denial decision come before anything is created on disk, and the map is
// changed only after the last step that can return an error. Keep that order when adding a check,
// so that a refused launch does not leave a half-updated environment.
core::Result<void, AgentClientError> prepare_codex_sandbox_environment(EnvironmentMap& environment,
                                                                       const fs::path& workspace,
                                                                       const std::vector<fs::path>& writable_roots,
                                                                       const std::vector<fs::path>& readable_paths,
                                                                       const CodexSystemPaths& system)
{
    const auto home_entry = environment.find("CODEX_HOME");
    if (home_entry == environment.end())
        return std::unexpected(unavailable(std::string(kCodexManagedHomeMissing)));
    const fs::path home = home_entry->second;
    if (auto sources = verify_configuration_sources(home, workspace, system); !sources)
        return std::unexpected(unavailable(sources.error().message));

    // Both folders must exist by now, since resolving a missing path fails.
    const auto canonical_home = TRY(canonical_or_error(home));
    const auto canonical_workspace = TRY(canonical_or_error(workspace));
    // Both directions matter: a home inside the workspace would lie in a writable tree, and a
    // workspace inside the home would lie in a denied one.
    if (core::path_starts_with(canonical_home, canonical_workspace) ||
        core::path_starts_with(canonical_workspace, canonical_home))
        return std::unexpected(unavailable(std::string(kCodexHomeNotSeparate)));

    // CODEX_PATH joins a copy of the list before the denial decision, so that decision and the
    // document below work from the same readable paths.
    auto readable = readable_paths;
    if (const auto codex_path = environment.find("CODEX_PATH"); codex_path != environment.end())
        readable.emplace_back(codex_path->second);
    const bool deny_home =
        TRY(home_needs_its_denial(canonical_home, canonical_workspace, writable_roots, readable, system));

    // Building on the canonical workspace lets private_directory compare the path with its
    // resolved form; a workspace reached through a link would otherwise be refused.
    const auto temporary = canonical_workspace / std::string(kCodexTemporaryDirectory);
    TRY(private_directory(temporary));
    const auto cache = temporary / "npm-cache";
    // mkdir creates one level only, so the parent folder has to be made first.
    TRY(private_directory(cache));
    const auto npmrc = temporary / "npmrc";
    // Emptying the file at each preparation keeps npm settings left by an earlier run from
    // carrying over.
    TRY(empty_npmrc(npmrc));

    environment["TMPDIR"] = text_of(temporary);
    environment["NPM_CONFIG_CACHE"] = text_of(cache);
    environment["NPM_CONFIG_USERCONFIG"] = text_of(npmrc);

    // An indent of -1 gives a single line, and non-ASCII text is kept unescaped. The replace
    // handler substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
    environment["CODEX_CONFIG"] = codex_sandbox_configuration(canonical_home, writable_roots, readable, deny_home)
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    environment.erase("INITIAL_AGENT_MODE");
    return {};
}

}  // namespace talvaro::agent_runtimes::codex
