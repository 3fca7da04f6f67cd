/*
 * Works out which configuration and hook paths belong to a repository by following its ".git"
 * entry on disk. A directory goes straight to default_protected_paths; a pointer file is first
 * parsed by git_file_target, and the folder it names takes the same route. default_protected_paths
 * relies on common_git_dir to find the folder that linked worktrees share. The first failure ends
 * the search with an IoError, so a caller gets a full list or none.
 */
#include "agent_runtimes/git/detail/git_repository.hpp"

#include "core/file.hpp"
#include "core/os_error.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

namespace {

IoError repository_error(const std::error_code& error)
{
    // Takes the code's number as an errno value, as filesystem errors carry on POSIX systems.
    return IoError{static_cast<std::errc>(error.value()), core::os_error_text(error.value())};
}

core::Result<fs::path, IoError> canonical_repository_path(const fs::path& path)
{
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error)
        return std::unexpected(repository_error(error));
    return result;
}

core::Result<fs::path, IoError> destination(const fs::path& path)
{
    // Not fs::canonical, which fails on a missing path: a repository often has no config.worktree.
    auto result = core::resolve_destination(path);
    if (!result)
        return std::unexpected(repository_error(result.error()));
    return *result;
}

}  // namespace

core::Result<fs::path, IoError> git_file_target(const fs::path& file, std::string_view prefix, const fs::path& base)
{
    auto content = core::read_file(file);
    if (!content)
        return std::unexpected(IoError::from(content.error()));
    std::string text(content->begin(), content->end());
    if (!core::is_valid_utf8(text))
        return std::unexpected(IoError{std::errc::invalid_argument, "stream did not contain valid UTF-8"});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string_view view(text);
    // The clamp keeps substr from throwing when the text is shorter than the prefix; the
    // starts_with test below then refuses it.
    const auto value = view.substr(std::min(prefix.size(), view.size()));
    // The explicit length 3 is needed because the literal begins with a NUL, which would otherwise
    // end it at once.
    if (!view.starts_with(prefix) || value.empty() ||
        value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return std::unexpected(IoError{std::errc::invalid_argument, "Invalid Git path file"});
    // An absolute value replaces the base, a relative one is joined to it: "../.." read from
    // /r/.git/worktrees/w/commondir leads to /r/.git.
    return canonical_repository_path(base / fs::path(std::string(value)));
}

core::Result<fs::path, IoError> common_git_dir(const fs::path& git_directory)
{
    const auto commondir = git_directory / "commondir";
    std::error_code error;
    // Looks at the entry itself, not its target, so a dangling link counts as present and fails
    // below instead of passing for an absent file.
    const auto status = fs::symlink_status(commondir, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(repository_error(error));
    // Without this file the git directory is its own common directory, as in an ordinary clone.
    if (!fs::exists(status))
        return canonical_repository_path(git_directory);
    // Read where a link leads; the reader still refuses what is no regular file.
    auto file = canonical_repository_path(commondir);
    if (!file)
        return std::unexpected(std::move(file).error());
    return git_file_target(*file, "", git_directory);
}

core::Result<std::vector<fs::path>, IoError> default_protected_paths(const fs::path& git_directory)
{
    auto common = common_git_dir(git_directory);
    if (!common)
        return std::unexpected(std::move(common).error());
    std::vector<fs::path> paths;
    // Configuration and hooks are shared by linked worktrees, while config.worktree belongs to
    // one. For worktree w of /r this gives /r/.git/config, /r/.git/worktrees/w/config.worktree and
    // /r/.git/hooks.
    for (const auto& path : {*common / "config", git_directory / "config.worktree", *common / "hooks"}) {
        auto resolved = destination(path);
        if (!resolved)
            return std::unexpected(std::move(resolved).error());
        paths.push_back(std::move(*resolved));
    }
    return paths;
}

core::Result<std::vector<fs::path>, IoError> standard_git_paths(const fs::path& repository)
{
    const auto entry = repository / ".git";
    std::error_code error;
    const auto status = fs::status(entry, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return std::unexpected(repository_error(error));
    if (fs::is_directory(status))
        return default_protected_paths(entry);
    if (!fs::exists(status))
        return std::vector<fs::path>{};
    std::vector<fs::path> paths;
    auto pointer = canonical_repository_path(entry);
    if (!pointer)
        return std::unexpected(std::move(pointer).error());
    // The pointer is listed too, because rewriting it would send git to another directory with its
    // own configuration and hooks.
    paths.push_back(*pointer);
    if (!entry.has_parent_path())
        return std::unexpected(IoError{std::errc::io_error, "Git pointer has no parent"});
    // A relative target starts from the folder holding the ".git" entry, even when that entry is a
    // link to a file elsewhere.
    auto target = git_file_target(*pointer, "gitdir: ", entry.parent_path());
    if (!target)
        return std::unexpected(std::move(target).error());
    auto defaults = default_protected_paths(*target);
    if (!defaults)
        return std::unexpected(std::move(defaults).error());
    paths.insert(paths.end(), defaults->begin(), defaults->end());
    return paths;
}

}  // namespace talvaro::agent_runtimes
