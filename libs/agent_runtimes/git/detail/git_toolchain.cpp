/*
 * Sets up the git an agent runs with: it picks a git that works, writes a small global
 * configuration and a wrapper script under the given root, and collects the paths to keep
 * read-only. prepare_restricted_git drives the rest in order, since the configuration needs a
 * chosen git and the repository queries need the configuration. Without a usable git or identity
 * it falls back to an empty configuration and still succeeds. It fills the caller's environment
 * and path lists as it goes, so after an error they may hold part of the result.
 */
#include "agent_runtimes/git/detail/git_toolchain.hpp"

#include "agent_runtimes/detail/agent_tool_path.hpp"
#include "core/file.hpp"
#include "core/os_error.hpp"
#include "core/path.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

namespace {

// Relative to the root each caller passes in; holds gitconfig and, in bin, the wrapper named git.
constexpr std::string_view kToolchainDirectory = "agent-runtimes/project-toolchain";

// The trimmed standard output of a run that succeeded.
std::optional<std::string> successful_output(const fs::path& program, std::vector<std::string> arguments,
                                             const std::optional<fs::path>& directory = std::nullopt)
{
    core::SpawnOptions options;
    options.program = program.native();
    options.args = std::move(arguments);
    options.working_directory = directory;
    options.pipe_stdin = false;
    options.pipe_stderr = false;
    auto output = core::run_to_end(options);
    // A non-zero exit counts as no answer. Git ends that way when asked for a setting that is not
    // set, so an absent value and a failed run look the same to callers.
    if (!output || !output->status.success())
        return std::nullopt;
    // Trimming drops the line end that git and xcrun print after their answer.
    return std::string(core::trim_whitespace(core::decode_lossy(output->stdout_text)));
}

IoError toolchain_error(const std::error_code& error)
{
    return IoError{static_cast<std::errc>(error.value()), core::os_error_text(error.value())};
}

core::Result<fs::path, IoError> canonical_toolchain_path(const fs::path& path)
{
    // The path must exist, so callers create the file or folder before asking for its canonical
    // form.
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error)
        return std::unexpected(toolchain_error(error));
    return result;
}

core::Result<void, IoError> make_directories(const fs::path& path)
{
    std::error_code error;
    // An existing directory is no error here, so preparing the same root again works.
    fs::create_directories(path, error);
    if (error)
        return std::unexpected(toolchain_error(error));
    return {};
}

std::string escaped(std::string_view value)
{
    std::string result;
    for (const char c : value) {
        // Inside a quoted git configuration value a bare quote would end the value and a bare
        // backslash would start an escape. Line breaks are not handled here; git_config_value has
        // already refused values that hold them.
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    return result;
}

// Written by temporary file and rename: members are prepared in parallel, and one reading the
// file while another rewrites it must see a whole text.
core::Result<void, IoError> replace_file(const fs::path& path, std::string_view text, mode_t mode)
{
    auto written = core::write_file_atomic(path, text, mode, core::random_temporary_name);
    if (!written)
        return std::unexpected(IoError::from(written.error()));
    return {};
}

core::Result<fs::path, IoError> write_restricted_git_config(const fs::path& root, const fs::path& git)
{
    const auto directory = root / kToolchainDirectory;
    if (auto created = make_directories(directory); !created)
        return std::unexpected(std::move(created).error());
    std::optional<std::string> identity[2];
    const std::string_view keys[2] = {"user.name", "user.email"};
    for (int i = 0; i < 2; ++i) {
        // Asked with the root as working directory. The loop gives up at the first setting that is
        // missing, before anything is written to gitconfig.
        identity[i] = git_config_value(git, root, keys[i]);
        if (!identity[i])
            return std::unexpected(
                IoError{std::errc::no_such_file_or_directory,
                        "Host Git setting " + std::string(keys[i]) + " is required for Agent commits"});
    }
    // Unlike name and email, the hooks path may be absent; the text then has no [core] section.
    const auto text =
        restricted_git_config_text(*identity[0], *identity[1], git_config_value(git, root, "core.hooksPath"));
    const auto file = directory / "gitconfig";
    if (auto replaced = replace_file(file, text, 0600); !replaced)
        return std::unexpected(std::move(replaced).error());
    return canonical_toolchain_path(file);
}

core::Result<std::string, IoError> utf8_path(const fs::path& path, std::string_view message)
{
    // The path goes on as text into an environment value or a script, so one that is not UTF-8 is
    // refused with the caller's message instead of being altered.
    if (!core::is_valid_utf8(path.native()))
        return std::unexpected(IoError{std::errc::invalid_argument, std::string(message)});
    return path.native();
}

// Points git at an empty global configuration of the application's and switches the system one off.
core::Result<void, IoError> use_empty_git_configuration(const fs::path& root, EnvironmentMap& environment,
                                                        std::vector<fs::path>& read_only_paths)
{
    const auto directory = root / kToolchainDirectory;
    if (auto created = make_directories(directory); !created)
        return std::unexpected(std::move(created).error());
    // The same file that write_restricted_git_config fills, so an identity or hooks path left by
    // an earlier run is emptied as well.
    if (auto replaced = replace_file(directory / "gitconfig", "", 0600); !replaced)
        return std::unexpected(std::move(replaced).error());
    auto empty = canonical_toolchain_path(directory / "gitconfig");
    if (!empty)
        return std::unexpected(std::move(empty).error());
    auto text = utf8_path(*empty, "Toolchain path is not UTF-8");
    if (!text)
        return std::unexpected(std::move(text).error());
    // Set after every step that can fail, so an error above leaves the environment and the path
    // list as they were. These variables replace the global and system files; git still reads the
    // repository's own configuration.
    environment["GIT_CONFIG_GLOBAL"] = *text;
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    read_only_paths.push_back(*empty);
    return {};
}

}  // namespace

std::optional<fs::path> first_working_git(const std::vector<fs::path>& candidates)
{
    for (const auto& candidate : candidates) {
        core::SpawnOptions options;
        options.program = candidate.native();
        options.args = {"--version"};
        options.pipe_stdin = false;
        options.pipe_stderr = false;
        auto output = core::run_to_end(options);
        if (output && output->status.success() && output->stdout_text.starts_with("git version "))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> git_on_path(std::string_view path_text)
{
    std::size_t start = 0;
    // With <= the empty piece after a trailing colon is visited too, and the absolute-path test
    // skips it. For "/a:/b" the pieces start at 0 and 3, and the next start, 6, is past the size
    // of 5.
    while (start <= path_text.size()) {
        auto end = path_text.find(':', start);
        if (end == std::string_view::npos)
            end = path_text.size();
        const fs::path directory(path_text.substr(start, end - start));
        start = end + 1;
        // An empty or relative entry means a place under the current directory, which would make
        // the chosen git depend on where the process was started.
        if (!directory.is_absolute())
            continue;
        const auto candidate = directory / "git";
        std::error_code error;
        // The regular-file test rules out a folder named git, which could pass the execute check
        // by itself.
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<fs::path> default_git_candidates()
{
    // Order is preference, because first_working_git takes the first that answers. A path that
    // does not exist does no harm here: running it fails and the next one is tried.
    std::vector<fs::path> candidates = {"/Library/Developer/CommandLineTools/usr/bin/git"};
    if (auto found = successful_output("/usr/bin/xcrun", {"--find", "git"}))
        candidates.emplace_back(std::move(*found));
    candidates.emplace_back("/usr/bin/git");
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    if (const char* path = std::getenv("PATH"))
        if (auto found = git_on_path(path))
            candidates.push_back(std::move(*found));
    return candidates;
}

std::optional<fs::path> discover_git()
{
    return first_working_git(default_git_candidates());
}

std::optional<fs::path> git_exec_path(const fs::path& git)
{
    const auto output = successful_output(git, {"--exec-path"});
    if (!output)
        return std::nullopt;
    const fs::path path(*output);
    // Also catches empty output. A relative answer would be resolved against this process's
    // working directory and could name an unrelated folder.
    if (!path.is_absolute())
        return std::nullopt;
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return result;
}

std::optional<std::string> git_config_value(const fs::path& git, const fs::path& directory, std::string_view key)
{
    auto value = successful_output(git, {"config", "--get", std::string(key)}, directory);
    // The value ends up in a line-based configuration file and in environment variables: a line
    // break would start a new setting, and a NUL would cut the text short. An empty value counts
    // as unset.
    if (!value || value->empty() || value->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return std::nullopt;
    return value;
}

void set_git_identity(EnvironmentMap& environment, const fs::path& git, const fs::path& directory)
{
    // Git takes author and committer from separate variables, so both are set. They win over
    // user.name and user.email in any configuration, a repository's own included. A missing
    // setting leaves the entries already in the map alone.
    if (const auto name = git_config_value(git, directory, "user.name")) {
        environment["GIT_AUTHOR_NAME"] = *name;
        environment["GIT_COMMITTER_NAME"] = *name;
    }
    if (const auto email = git_config_value(git, directory, "user.email")) {
        environment["GIT_AUTHOR_EMAIL"] = *email;
        environment["GIT_COMMITTER_EMAIL"] = *email;
    }
}

std::string restricted_git_config_text(std::string_view name, std::string_view email,
                                       const std::optional<std::string>& hooks_path)
{
    // Values are quoted so that characters such as # or ; stay part of them: the name A "B"
    // becomes the line name = "A \"B\"".
    std::string text = "[user]\n\tname = \"" + escaped(name) + "\"\n\temail = \"" + escaped(email) + "\"\n";
    if (hooks_path)
        text += "[core]\n\thooksPath = \"" + escaped(*hooks_path) + "\"\n";
    return text;
}

std::string git_wrapper_text(std::string_view git)
{
    std::string quoted;
    for (const char c : git) {
        // A single quote cannot be escaped inside single quotes, so the text closes them, adds an
        // escaped quote and opens them again: /o'k/git becomes '/o'\''k/git'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    // exec replaces the shell, so git's exit status and signals reach the caller directly, and the
    // quoted "$@" keeps arguments with spaces whole.
    return "#!/bin/sh\nexec '" + quoted + "' \"$@\"\n";
}

std::optional<fs::path> available_git_config(const fs::path& root, const fs::path& git,
                                             const std::shared_ptr<logging::MainLog>& log)
{
    // A failure, such as a missing user.name, becomes a warning and an empty result, so it does
    // not stop the preparation; the caller then switches to the empty configuration.
    auto written = write_restricted_git_config(root, git);
    if (written)
        return *written;
    logging::require_log(log, "available_git_config")
        ->warn(kGitConfigurationUnavailableWarning, {{"subsystem", "toolchain"}, {"error", written.error().display()}});
    return std::nullopt;
}

core::Result<fs::path, IoError> git_command_directory(const fs::path& root, const fs::path& git)
{
    const auto directory = root / kToolchainDirectory / "bin";
    if (auto created = make_directories(directory); !created)
        return std::unexpected(std::move(created).error());
    auto git_text = utf8_path(git, "Git path is not UTF-8");
    if (!git_text)
        return std::unexpected(std::move(git_text).error());
    // Named git and executable, so a PATH lookup in this folder finds the wrapper. The folder is
    // returned, not the script.
    if (auto replaced = replace_file(directory / "git", git_wrapper_text(*git_text), 0755); !replaced)
        return std::unexpected(std::move(replaced).error());
    return canonical_toolchain_path(directory);
}

core::Result<fs::path, IoError> repository_path(const fs::path& git, const fs::path& configuration,
                                                const fs::path& repository, std::string_view name)
{
    // Asks git instead of joining names to the git directory, because git accounts for linked
    // worktrees and for core.hooksPath.
    auto path =
        agent_tool_path::git_path(git, configuration, repository, {"rev-parse", "--git-path", std::string(name)});
    if (!path)
        return std::unexpected(std::move(path).error());
    // An empty answer is an error here, though not for the common directory: by now git has
    // already recognised the repository.
    if (!*path)
        return std::unexpected(IoError{std::errc::io_error, "Git did not resolve " + std::string(name)});
    auto resolved = core::resolve_destination(**path);
    if (!resolved)
        return std::unexpected(toolchain_error(resolved.error()));
    return *resolved;
}

core::Result<std::optional<ProtectedGitPaths>, IoError>
protected_git_paths(const fs::path& git, const fs::path& configuration, const fs::path& repository)
{
    auto common = agent_tool_path::git_path(git, configuration, repository, {"rev-parse", "--git-common-dir"});
    if (!common)
        return std::unexpected(std::move(common).error());
    // No common directory means git does not see a repository here. That is a success with nothing
    // inside, and prepare_restricted_git skips the folder.
    if (!*common)
        return std::optional<ProtectedGitPaths>();
    auto common_directory = canonical_toolchain_path(**common);
    if (!common_directory)
        return std::unexpected(std::move(common_directory).error());

    fs::path named[3];
    // The positions matter: 0 is the configuration, 1 the per-worktree one and 2 the hooks folder
    // that the code below tests or replaces.
    const std::string_view names[3] = {"config", "config.worktree", "hooks"};
    for (int i = 0; i < 3; ++i) {
        auto path = repository_path(git, configuration, repository, names[i]);
        if (!path)
            return std::unexpected(std::move(path).error());
        named[i] = std::move(*path);
    }
    // Asks whether the repository itself sets a hooks path, which decides between the two results
    // below; --path makes git expand a leading ~.
    auto local = agent_tool_path::git_path(git, configuration, repository,
                                           {"config", "--local", "--path", "--get", "core.hooksPath"});
    if (!local)
        return std::unexpected(std::move(local).error());
    // Reads the restricted configuration, whose hooks path is the Host's own.
    auto global = agent_tool_path::git_path(git, configuration, repository,
                                            {"config", "--global", "--path", "--get", "core.hooksPath"});
    if (!global)
        return std::unexpected(std::move(global).error());
    if (!*local) {
        // With no local setting the Host's hooks path wins when there is one, otherwise the folder
        // git named. The containment test further down applies just to a path set by the
        // repository.
        auto hooks = core::resolve_destination(*global ? **global : named[2]);
        if (!hooks)
            return std::unexpected(toolchain_error(hooks.error()));
        return std::optional<ProtectedGitPaths>(
            ProtectedGitPaths{*common_directory, {std::move(named[0]), std::move(named[1]), std::move(*hooks)}});
    }
    // A relative local hooks path is git's to resolve (against the working tree's top, not the
    // shared folder): the folder git names is the one it runs hooks from, so that is the one
    // made read-only, and it must lie inside the repository.
    auto top = agent_tool_path::git_path(git, configuration, repository, {"rev-parse", "--show-toplevel"});
    if (!top)
        return std::unexpected(std::move(top).error());
    // Stays empty when git names no top folder or it cannot be canonicalised; the hooks must then
    // lie in the common directory to be accepted.
    std::optional<fs::path> working_tree;
    if (*top) {
        std::error_code top_error;
        auto canonical_top = fs::canonical(**top, top_error);
        if (!top_error)
            working_tree = std::move(canonical_top);
    }
    // With the working tree at /r, a hooks path of tools/hooks leads to /r/tools/hooks and passes,
    // while ../h leads to /h and is refused. The second test admits a linked worktree at /w whose
    // hooks are in /r/.git/hooks, outside its own tree. Both sides are already resolved, so a link
    // cannot make an outside folder look like an inside one.
    const bool inside = (working_tree && core::path_starts_with(named[2], *working_tree)) ||
        core::path_starts_with(named[2], *common_directory);
    if (!inside)
        return std::unexpected(
            IoError{std::errc::permission_denied, "Repository hooks path escapes the shared project"});
    return std::optional<ProtectedGitPaths>(
        ProtectedGitPaths{*common_directory, {std::move(named[0]), std::move(named[1]), std::move(named[2])}});
}

core::Result<std::optional<fs::path>, IoError>
prepare_restricted_git(const fs::path& root, EnvironmentMap& environment, const std::vector<fs::path>& repositories,
                       std::vector<fs::path>& read_only_paths, std::vector<fs::path>& git_metadata_paths,
                       const std::shared_ptr<logging::MainLog>& log,
                       const std::optional<std::vector<fs::path>>& git_candidates)
{
    // A given list replaces the default candidates completely, so an empty one leads to the branch
    // without git.
    const auto git = first_working_git(git_candidates ? *git_candidates : default_git_candidates());
    if (!git) {
        // Another git of the Host's may still be on the agent's PATH: it must not read the
        // Host's configuration either.
        logging::require_log(log, "prepare_restricted_git")->warn(kGitUnavailableWarning, {{"subsystem", "toolchain"}});
        if (auto empty = use_empty_git_configuration(root, environment, read_only_paths); !empty)
            return std::unexpected(std::move(empty).error());
        // An empty optional is still success: there is no wrapper folder, but the environment
        // already points at the empty configuration.
        return std::optional<fs::path>();
    }
    const auto configuration = available_git_config(root, *git, log);
    if (!configuration) {
        // Without the Host's identity the agent's git must still not read the Host's whole
        // configuration (credential helpers, aliases, hooks): it gets an empty one of ours.
        if (auto empty = use_empty_git_configuration(root, environment, read_only_paths); !empty)
            return std::unexpected(std::move(empty).error());
        return std::optional<fs::path>();
    }

    auto git_directory = agent_tool_path::command_directory(*git);
    if (!git_directory)
        return std::unexpected(std::move(git_directory).error());
    read_only_paths.push_back(*git_directory);
    auto wrapper_directory = git_command_directory(root, *git);
    if (!wrapper_directory)
        return std::unexpected(std::move(wrapper_directory).error());
    read_only_paths.push_back(*wrapper_directory);
    // Optional: when git does not report a usable folder for its helper programs, preparation goes
    // on without listing it.
    if (auto exec_path = git_exec_path(*git))
        read_only_paths.push_back(std::move(*exec_path));
    auto configuration_text = utf8_path(*configuration, "Toolchain path is not UTF-8");
    if (!configuration_text)
        return std::unexpected(std::move(configuration_text).error());
    environment["GIT_CONFIG_GLOBAL"] = *configuration_text;
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    // Comes before the repository loop and asks the chosen git directly, with the root as working
    // directory, for the same settings the configuration was written from.
    set_git_identity(environment, *git, root);
    read_only_paths.push_back(*configuration);
    for (const auto& repository : repositories) {
        auto paths = protected_git_paths(*git, *configuration, repository);
        if (!paths)
            return std::unexpected(std::move(paths).error());
        if (!*paths)
            continue;
        // The common directory goes into a list of its own, apart from the configuration and hooks
        // that must stay read-only. Nothing removes duplicates, so two worktrees of one repository
        // add the same directory twice.
        git_metadata_paths.push_back((*paths)->common_git_directory);
        read_only_paths.insert(read_only_paths.end(), (*paths)->read_only_paths.begin(),
                               (*paths)->read_only_paths.end());
    }
    return std::optional<fs::path>(*wrapper_directory);
}

}  // namespace talvaro::agent_runtimes
