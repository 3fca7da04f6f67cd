/*
 * Prepares the home, sandbox profile and environment a Grok process starts with, and manages the
 * per-process temporary directories that go with them. prepare_grok_sandbox_environment first
 * checks the policy's roots and the files already in the home, then writes configuration, shell
 * and profile, and last points TMPDIR and HOME at directories of the runtime. TMPDIR in the
 * environment map is the link to the clean-up: release_session_temp reads it back to find the
 * directory to delete. sweep_stale_session_temps removes directories whose process is gone, going
 * by the process id in their names. Preparations within one process run one at a time under a
 * mutex.
 */
#include "agent_runtimes/grok/grok_sandbox_configuration.hpp"

#include "agent_runtimes/grok/detail/grok_bash_environment.hpp"
#include "agent_runtimes/grok/detail/grok_io.hpp"
#include "agent_runtimes/grok/detail/grok_sandbox_profile.hpp"
#include "agent_runtimes/grok/detail/grok_shell_launcher.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace talvaro::agent_runtimes::grok {

namespace sandbox_configuration_impl {
namespace {

namespace fs = std::filesystem;
using agent_client::EnvironmentMap;
using agent_client::IoError;

constexpr std::string_view kConfigOutsideAllowed =
    "Grok config contains settings outside Talvaro's allowed marketplace metadata, bash environment setting, and "
    "permission rules";

std::string variable_text(const fs::path& path)
{
    return core::decode_lossy(path.native());
}

// Each root must come back from core::resolve_destination as the same path. One that resolves
// elsewhere, or can't be resolved, is refused with the same error.
core::Result<void, IoError> check_sandbox_roots(const agent_client::AgentSandboxPolicy& policy)
{
    std::vector<const fs::path*> roots = {&policy.workspace, &policy.runtime_home};
    for (const auto* list : {&policy.shared_directories, &policy.read_only_paths, &policy.git_metadata_paths})
        for (const auto& path : *list)
            roots.push_back(&path);
    for (const auto* root : roots) {
        const auto resolved = core::resolve_destination(*root);
        if (!resolved || !core::same_path(*resolved, *root))
            return std::unexpected(IoError{std::errc::permission_denied, "Invalid sandbox root"});
    }
    return {};
}

// Two things must hold: GROK_HOME names this home, and the home's canonical path is the home
// itself, so a link on the way to it is refused. The directory must already exist, since
// fs::canonical fails on a missing path.
core::Result<void, IoError> check_home(const EnvironmentMap& environment, const fs::path& home)
{
    const auto refused = [] {
        return std::unexpected(detail::other_error("Grok home must be its assigned runtime directory"));
    };
    const auto assigned = environment.find("GROK_HOME");
    if (assigned == environment.end() || !core::same_path(assigned->second, home))
        return refused();
    std::error_code error;
    const auto canonical = fs::canonical(home, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    if (!core::same_path(canonical, home))
        return refused();
    return {};
}

// lstat of `path`: its status, nothing when absent, or the errno of another failure.
struct LinkStatus {
    std::optional<struct stat> status;
    // Zero whenever `status` is set, so callers look at it only after finding no status.
    int error_number = 0;
};
LinkStatus look_without_following(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return {status, 0};
    return {std::nullopt, errno};
}

core::Result<void, IoError> check_config(const fs::path& home)
{
    const auto path = home / "config.toml";
    const auto looked = look_without_following(path);
    // No config at all is acceptable; any other failed lookup falls into the refusal below.
    if (!looked.status && looked.error_number == ENOENT)
        return {};
    // Since links aren't followed, a link is refused here even when it leads to a regular file.
    if (!looked.status || !S_ISREG(looked.status->st_mode))
        return std::unexpected(detail::other_error("Grok config must be a regular file"));
    auto text = core::read_file(path);
    if (!text)
        return std::unexpected(IoError::from(text.error()));
    toml::table document;
    // The parser reports bad input by throwing; it is caught here so that callers see only a
    // Result.
    try {
        document = toml::parse(*text);
    } catch (const toml::parse_error&) {
        return std::unexpected(detail::other_error("Grok config is not valid TOML"));
    }
    // Only top-level entries are walked. Each is passed on with its whole value, so judging nested
    // settings is up to is_allowed_config_entry. The first one refused fails the whole file.
    for (const auto& [key, value] : document)
        if (!is_allowed_config_entry(key.str(), value))
            return std::unexpected(detail::other_error(std::string(kConfigOutsideAllowed)));
    return {};
}

// An absent file and one of zero length are equally fine. A link, a directory, a file with content
// or a failed lookup is refused.
core::Result<void, IoError> check_empty_file(const fs::path& home, std::string_view name)
{
    const auto looked = look_without_following(home / name);
    if (!looked.status && looked.error_number == ENOENT)
        return {};
    if (looked.status && S_ISREG(looked.status->st_mode) && looked.status->st_size == 0)
        return {};
    return std::unexpected(detail::other_error("Grok " + std::string(name) + " must be an empty regular file"));
}

// The process id of a "session-temp-<pid>-<nanoseconds>" name.
std::optional<pid_t> session_temp_pid(std::string_view name)
{
    if (!name.starts_with(kSessionTempPrefix))
        return std::nullopt;
    name.remove_prefix(kSessionTempPrefix.size());
    const auto dash = name.find('-');
    // After the prefix, "4321-1700" has its dash at 4 and passes. "-1700" has no process id and
    // "4321-" no time, so neither is a name made by create_session_temp.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size())
        return std::nullopt;
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // The second part runs to the end of the name, so a further dash, as in "4321-17-2", is
    // refused as well.
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)))
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    // A number too large for pid_t is reported as an error, not wrapped. Zero is refused because
    // kill would take it as the caller's process group, not as one process.
    if (error != std::errc() || end != name.data() + dash || pid <= 0)
        return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. An id since
// reused by another process counts as live, so its old directory is kept.
bool process_is_live(pid_t pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A link to a directory is not one here, and neither is a path that can't be looked up.
bool is_directory_itself(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory && !error;
}

// A path that is already gone is no error: remove_all then simply removes nothing.
core::Result<void, IoError> remove_tree(const fs::path& path)
{
    std::error_code error;
    // remove_all removes a link inside the tree as a link: nothing outside is touched.
    fs::remove_all(path, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    return {};
}

}  // namespace
}  // namespace sandbox_configuration_impl

// Changes `environment` in place, and entries already set are not undone when a later step fails,
// so the map is ready for use only after success.
core::Result<void, agent_client::IoError>
prepare_grok_sandbox_environment(agent_client::EnvironmentMap& environment,
                                 const agent_client::AgentSandboxPolicy& policy)
{
    namespace impl = sandbox_configuration_impl;
    // All Grok members share one home and one profile: two preparations at once would each
    // find the other's half-written state.
    static std::mutex preparation_mutex;
    std::lock_guard lock(preparation_mutex);

    // The checks come before all the writing steps, so a refused policy, home or config leaves the
    // disk as it was. The config in particular is judged as found, before pin_grok_config runs.
    TRY(impl::check_sandbox_roots(policy));
    const auto home = policy.runtime_home / "home";
    TRY(impl::check_home(environment, home));
    TRY(impl::check_config(home));
    TRY(impl::check_empty_file(home, "managed_config.toml"));
    TRY(impl::check_empty_file(home, "requirements.toml"));

    TRY(pin_grok_config(home));
    // HOME has to be read here, because isolate_process_home replaces it further down and
    // install_grok_shell is given the original value.
    std::optional<std::string> host_home;
    if (const auto found = environment.find("HOME"); found != environment.end())
        host_home = found->second;
    TRY(install_grok_shell(home, host_home, environment));

    std::error_code error;
    // This is the temporary directory of the running process, not the TMPDIR of the map, which is
    // set only later. It is made canonical so that the profile names the real directory where, for
    // instance, /tmp is a link.
    auto temporary_directory = std::filesystem::temp_directory_path(error);
    if (!error)
        temporary_directory = std::filesystem::canonical(temporary_directory, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    const auto read_only = grok_read_only_paths(policy);
    const auto profile = TRY(grok_sandbox_profile(home, temporary_directory, policy.shared_directories, read_only));
    // The same inputs with the project denials added. It goes to migrate_profile as an alternative
    // to the wanted profile, before install_profile writes to sandbox.toml.
    const auto alternative = TRY(grok_sandbox_profile_with_project_denials(
        home, temporary_directory, policy.shared_directories, read_only, grok_skill_project_denials()));
    TRY(migrate_profile(home, profile, {alternative}));
    TRY(install_profile(home / "sandbox.toml", profile));

    // Made only after the profile is in place, so a failure further up leaves no session directory
    // behind.
    const auto session_temp = TRY(create_session_temp(policy.runtime_home));
    environment["TMPDIR"] = impl::variable_text(session_temp);
    environment["GROK_SANDBOX_AUTO_ALLOW_BASH"] = "true";
    TRY(isolate_process_home(home, environment));
    disable_discovery(environment);
    return {};
}

core::Result<void, agent_client::AgentClientError>
prepare_grok_sandbox_environment_for_client(agent_client::EnvironmentMap& environment,
                                            const agent_client::AgentSandboxPolicy& policy)
{
    // Only the message is carried over: whatever kind of IoError occurred, the client sees
    // UnsupportedCapability.
    if (auto prepared = prepare_grok_sandbox_environment(environment, policy); !prepared)
        return std::unexpected(agent_client::AgentClientError::local(
            agent_client::AgentClientErrorCode::UnsupportedCapability, std::move(prepared.error().message)));
    return {};
}

core::Result<std::filesystem::path, agent_client::IoError>
create_session_temp(const std::filesystem::path& runtime_directory)
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return std::unexpected(detail::other_error("system clock is before the Unix epoch"));
    // Process 4321 gets a name such as session-temp-4321-1700000000000000000. session_temp_pid
    // reads the id back, so the two must change together.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const auto path = runtime_directory /
        (std::string(kSessionTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds));
    // mkdir fails on an existing path, so a directory is never shared with an earlier session. It
    // also makes one level only: the runtime directory must exist. The umask narrows the mode.
    if (::mkdir(path.c_str(), 0777) != 0)
        return std::unexpected(detail::errno_error(errno));
    std::error_code error;
    // release_session_temp compares the parent of this path with the canonical runtime directory,
    // so the path is returned in canonical form.
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    return canonical;
}

// The directory is kept between sessions, and finding it there already is no error. It must be
// created before the canonical call, which needs an existing path.
core::Result<void, agent_client::IoError> isolate_process_home(const std::filesystem::path& home,
                                                               agent_client::EnvironmentMap& environment)
{
    const auto path = home / "process-home";
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    const auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return std::unexpected(detail::file_error(error));
    environment["HOME"] = sandbox_configuration_impl::variable_text(canonical);
    return {};
}

void disable_discovery(agent_client::EnvironmentMap& environment)
{
    // Overwrites a value the map already holds, so a switch turned on by the caller doesn't
    // survive.
    for (const auto name : kGrokDiscoverySwitches)
        environment[std::string(name)] = "false";
}

// Expects the map that prepare_grok_sandbox_environment filled in. A TMPDIR that isn't this
// process's own session directory is left alone and reported as success; only a failed removal is
// an error.
core::Result<void, agent_client::IoError> release_session_temp(const agent_client::EnvironmentMap& environment,
                                                               const std::filesystem::path& runtime_directory)
{
    namespace impl = sandbox_configuration_impl;
    const auto found = environment.find("TMPDIR");
    if (found == environment.end())
        return {};
    const std::filesystem::path session_temp = found->second;
    std::error_code error;
    const auto runtime = std::filesystem::canonical(runtime_directory, error);
    if (error)
        return {};
    // All three must hold before anything is deleted: directly inside the runtime directory, named
    // with this process's id, and a real directory. A plain "/tmp" fails on its name, since an
    // empty optional never equals a process id.
    if (!core::same_path(session_temp.parent_path(), runtime) ||
        impl::session_temp_pid(session_temp.filename().native()) != ::getpid() ||
        !impl::is_directory_itself(session_temp))
        return {};
    return impl::remove_tree(session_temp);
}

// Returns how many directories were removed; a runtime directory that doesn't exist yet counts as
// zero.
core::Result<std::size_t, agent_client::IoError>
sweep_stale_session_temps(const std::filesystem::path& runtime_directory, pid_t own_pid)
{
    namespace impl = sandbox_configuration_impl;
    std::error_code error;
    std::filesystem::directory_iterator entries(runtime_directory, error);
    if (error == std::errc::no_such_file_or_directory)
        return 0;
    if (error)
        return std::unexpected(detail::file_error(error));
    // Collected first and removed after the walk, because it is unspecified whether a directory
    // iterator notices entries deleted while it runs.
    std::vector<std::filesystem::path> stale;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            return std::unexpected(detail::file_error(error));
        const auto& path = entries->path();
        const auto pid = impl::session_temp_pid(path.filename().native());
        // Names of another form are passed over, as are directories of `own_pid` and of processes
        // still running, which may be in use.
        if (!pid || *pid == own_pid || impl::process_is_live(*pid))
            continue;
        if (impl::is_directory_itself(path))
            stale.push_back(path);
    }
    // A failed increment turns the iterator into the end iterator, so the loop can stop without
    // reaching its own check. Without this one, a walk cut short would pass for a complete one.
    if (error)
        return std::unexpected(detail::file_error(error));
    // The first failed removal ends the sweep with its error; directories deleted before it stay
    // deleted and the count is not returned.
    for (const auto& path : stale)
        TRY(impl::remove_tree(path));
    return stale.size();
}

}  // namespace talvaro::agent_runtimes::grok
