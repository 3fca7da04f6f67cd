/*
 * Works out directories and search paths for agent tools and asks git for paths. command_directory
 * finds where a command lives, project_command_path joins directories into a PATH text, and
 * git_path runs git in a reduced environment built by inherited_environment. Failures come back as
 * IoError values, either with a system error or, through other, with a text of their own.
 */
#include "agent_runtimes/detail/agent_tool_path.hpp"

#include "core/os_error.hpp"
#include "core/path.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <map>
#include <system_error>

// Declared at global scope on purpose: inside the namespace this would name a different variable
// from the C library's.
extern char** environ;

namespace talvaro::agent_runtimes::agent_tool_path {

namespace fs = std::filesystem;

namespace {

IoError other(std::string message)
{
    return IoError{std::errc::io_error, std::move(message)};
}

// The application's environment without git's own variables: GIT_DIR, GIT_CONFIG_PARAMETERS,
// GIT_CONFIG_COUNT and their kind would make git answer about another repository or read
// settings beside the restricted configuration file.
std::map<std::string, std::string> inherited_environment()
{
    std::map<std::string, std::string> environment;
    // The array itself can be null, for instance after clearenv. The environment must not be
    // changed by another thread during this walk.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0 || text.starts_with("GIT_"))
            continue;
        // Splits at the first equals sign, so A=b=c gives the name A and the value b=c. For a
        // repeated name emplace keeps the first entry.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace

// The last component is removed before links are resolved, so a command that is itself a link
// yields the directory holding the link, not that of its target.
core::Result<fs::path, IoError> command_directory(const fs::path& command)
{
    auto components = core::path_components(command);
    if (components.empty() || (components.size() == 1 && command.has_root_directory()))
        return std::unexpected(other("Tool command has no directory"));
    components.pop_back();
    fs::path parent;
    for (const auto& component : components)
        parent /= component;
    // A bare name such as git leaves no parent. It is answered as a missing file and is not
    // searched for in PATH.
    if (parent.empty())
        return std::unexpected(IoError{std::errc::no_such_file_or_directory, core::os_error_text(ENOENT)});
    std::error_code error;
    fs::path canonical = fs::canonical(parent, error);
    if (error)
        return std::unexpected(IoError{static_cast<std::errc>(error.value()), core::os_error_text(error.value())});
    return canonical;
}

core::Result<std::string, IoError> project_command_path(const std::optional<fs::path>& first,
                                                        const std::vector<fs::path>& directories,
                                                        const std::optional<fs::path>& last)
{
    std::vector<fs::path> candidates;
    if (first)
        candidates.push_back(*first);
    candidates.insert(candidates.end(), directories.begin(), directories.end());
    if (last)
        candidates.push_back(*last);
    for (const std::string_view system : kSystemCommandDirectories)
        candidates.emplace_back(system);

    // Order decides which program a lookup finds, so the earliest occurrence stays. With first
    // /opt/n and the listed directory /usr/bin, the result is
    // /opt/n:/usr/bin:/bin:/usr/sbin:/sbin.
    std::vector<fs::path> kept;
    for (auto& candidate : candidates) {
        if (std::ranges::none_of(kept, [&](const fs::path& k) { return core::same_path(k, candidate); }))
            kept.push_back(std::move(candidate));
    }
    std::string joined;
    for (const auto& directory : kept) {
        // PATH has no way to escape its separator: /a:b would be read as the two entries /a and b.
        if (directory.native().find(':') != std::string::npos)
            return std::unexpected(other("path segment contains separator `:`"));
        if (!joined.empty())
            joined += ':';
        joined += directory.native();
    }
    if (!core::is_valid_utf8(joined))
        return std::unexpected(other("Tool PATH is not UTF-8"));
    return joined;
}

core::Result<std::optional<fs::path>, IoError> git_path(const fs::path& git, const fs::path& configuration_file,
                                                        const fs::path& directory,
                                                        const std::vector<std::string>& arguments)
{
    core::SpawnOptions options;
    options.program = git.native();
    options.args = arguments;
    // The two configuration settings are added after the filter, which would have dropped them
    // along with the other GIT_ names.
    options.environment = inherited_environment();
    (*options.environment)["GIT_CONFIG_GLOBAL"] = configuration_file.native();
    (*options.environment)["GIT_CONFIG_NOSYSTEM"] = "1";
    options.working_directory = directory;
    auto output = core::run_to_end(options);
    if (!output) {
        auto error = IoError::from(output.error());
        // No system error number stands behind this failure, so the kind is set to the general I/O
        // error.
        if (output.error().error_number == 0)
            error.kind = std::errc::io_error;
        return std::unexpected(std::move(error));
    }
    if (!output->status.success())
        return std::optional<fs::path>();
    // git ends its output with a newline, which would otherwise become part of the path.
    const fs::path reported(std::string(core::trim_whitespace(core::decode_lossy(output->stdout_text))));
    if (reported.is_absolute())
        return std::optional<fs::path>(reported);
    // Run in /w, an answer of .git becomes /w/.git, so the result does not depend on this
    // process's own working directory when the given directory is absolute.
    return std::optional<fs::path>(directory / reported);
}

}  // namespace talvaro::agent_runtimes::agent_tool_path
