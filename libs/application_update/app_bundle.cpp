/*
 * Finds the installed application bundle, swaps it for one unpacked from an archive, and starts
 * the result. replace_app unpacks beside the installed bundle, runs the structural checks, and
 * only then makes its renames, undoing the first if the second fails. The checks and start_app
 * both resolve the program through bundle_executable, which reads its name with plist_value.
 * Errors carry a kind: System for failed calls, Refused for content that does not fit, and
 * Stranded when the old bundle could not be put back.
 */
#include "application_update/app_bundle.hpp"

#include "application_update/detail/version_order.hpp"
#include "core/archive_unpacker.hpp"
#include "core/file.hpp"
#include "core/os_error.hpp"
#include "core/scope_guard.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

// POSIX leaves the declaration of environ to the program; start_app passes it on to the new
// process.
extern char** environ;

namespace talvaro::application_update {
namespace {

// An Info.plist is a few KiB; anything far larger is not one.
constexpr std::size_t kPropertyListLimit = 1024 * 1024;

// This is message text only: plist_value parses the file with libplist and runs no such program.
const std::string kPlutilFailed = "\"plutil\" failed";
const std::string kTarFailed = "\"tar\" failed";
const std::string kBundleCheckFailed = "bundle check failed";

// The kind stays at its default, System. Callers pass errno at once, before another call can
// change it.
InstallationError os_failure(int error_number)
{
    return InstallationError{core::os_error_text(error_number)};
}

// plist_t is a void pointer, so unique_ptr needs this deleter to release a parsed tree.
struct PlistDeleter {
    void operator()(void* node) const noexcept { plist_free(static_cast<plist_t>(node)); }
};

// Whether `path` is itself (not through a link) of the file type `type`.
bool is_real(const std::filesystem::path& path, mode_t type, struct stat* out = nullptr)
{
    struct stat status {};
    // lstat reports a symbolic link as a link, so a link to a folder fails the S_IFDIR comparison.
    // Only the last path component is examined this way, which is why bundle_executable tests each
    // level separately.
    if (::lstat(path.c_str(), &status) != 0 || (status.st_mode & S_IFMT) != type)
        return false;
    if (out != nullptr)
        *out = status;
    return true;
}

bool is_plain_name(std::string_view name)
{
    // The name is appended to a folder path, so it must stay one component: a slash could lead
    // elsewhere, and a NUL would cut the path short once it is passed as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
        name.find('\0') == std::string_view::npos;
}

// The one top-level entry with the extension "app"; entries that cannot be read are skipped.
core::Result<std::filesystem::path, InstallationError> single_app(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return std::unexpected(os_failure(error.value()));
    std::vector<std::filesystem::path> apps;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        // A name such as "Talvaro.app" matches, but a bare ".app" does not, since the library
        // treats it as a name without extension. The file type is not tested here;
        // bundle_executable does that later.
        if (it->path().extension() == ".app")
            apps.push_back(it->path());
    }
    if (apps.size() != 1)
        return std::unexpected(failure("archive must contain one app"));
    return apps.front();
}

core::Result<void, InstallationError> check_bundle(const std::filesystem::path& bundle,
                                                   const BundleExpectation& expected)
{
    if (TRY(plist_value(bundle, "CFBundleIdentifier")) != expected.identifier)
        return std::unexpected(failure("unexpected bundle identifier"));
    TRY(bundle_executable(bundle));
    const auto version = TRY(plist_value(bundle, "CFBundleShortVersionString"));
    // Both conditions must hold. With 1.5.0 offered, a bundle that says 1.4.0 fails the first, and
    // a bundle that matches the offer is still refused unless it is newer than the running
    // version.
    if (version != expected.version || !is_newer_version(version, expected.running_version))
        return std::unexpected(failure("unexpected bundle version"));
    return {};
}

}  // namespace

core::Result<void, InstallationError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // rename cannot cross file systems, so both paths must lie on the same one.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(os_failure(errno));
    return {};
}

InstallationError failure(std::string_view detail)
{
    return InstallationError{"update installation: " + std::string(detail), InstallationError::Kind::Refused};
}

std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable)
{
    // Walks upwards, testing each path before stopping: "/opt/Talvaro.app/Contents/MacOS/talvaro"
    // reaches "/opt/Talvaro.app" after three steps. An absolute path ends at the root, which is
    // its own parent, and a relative one at the empty path.
    for (auto path = executable;; path = path.parent_path()) {
        if (path.extension() == ".app")
            return path;
        if (path == path.parent_path() || path.empty())
            return std::nullopt;
    }
}

core::Result<std::string, InstallationError> plist_value(const std::filesystem::path& bundle, std::string_view key)
{
    auto bytes = core::read_file(bundle / "Contents" / "Info.plist", kPropertyListLimit);
    if (!bytes)
        return std::unexpected(failure(kPlutilFailed));
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
    // Owns the whole tree, including the node looked up below, which must not be freed separately.
    const std::unique_ptr<void, PlistDeleter> owned(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return std::unexpected(failure(kPlutilFailed));
    plist_t node = plist_dict_get_item(root, std::string(key).c_str());
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::unexpected(failure(kPlutilFailed));
    char* value = nullptr;
    // libplist allocates this copy, so it is released with free after the trimmed text has been
    // copied out.
    plist_get_string_val(node, &value);
    if (value == nullptr)
        return std::unexpected(failure(kPlutilFailed));
    std::string text(core::trim_whitespace(value));
    std::free(value);
    return text;
}

core::Result<std::filesystem::path, InstallationError> bundle_executable(const std::filesystem::path& bundle)
{
    const auto name = TRY(plist_value(bundle, "CFBundleExecutable"));
    const auto contents = bundle / "Contents";
    const auto macos = contents / "MacOS";
    const auto executable = macos / name;
    struct stat status {};
    // The name is tested first, so an unsuitable one ends the chain before the executable's path
    // is examined. One execute bit is enough: mode 0755 passes and 0644 does not.
    if (!is_plain_name(name) || !is_real(bundle, S_IFDIR) || !is_real(contents, S_IFDIR) || !is_real(macos, S_IFDIR) ||
        !is_real(executable, S_IFREG, &status) || (status.st_mode & 0111) == 0)
        return std::unexpected(failure(kBundleCheckFailed));
    return executable;
}

core::Result<std::filesystem::path, InstallationError> replace_app(const std::filesystem::path& archive,
                                                                   const std::filesystem::path& installed,
                                                                   const BundleExpectation& expected,
                                                                   const RenameCall& move_path)
{
    const auto parent = installed.parent_path();
    // A bare file name has an empty parent and the root is its own parent; neither leaves a folder
    // to unpack beside.
    if (parent.empty() || installed == parent)
        return std::unexpected(failure("no parent"));

    // Placing the directory beside the installed bundle lets the swap use plain renames. mkdtemp
    // writes the chosen name over the X characters, so it needs this writable string.
    std::string pattern = (parent / (std::string(kExtractionDirectoryPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(os_failure(errno));
    const std::filesystem::path extraction(pattern);
    // From here on, each early return removes the unpacked files, until the guard is disarmed.
    core::ScopeGuard remove_extraction([&extraction] {
        std::error_code ignored;
        std::filesystem::remove_all(extraction, ignored);
    });

    if (!core::unpack_archive_file(archive, extraction, core::ArchiveFormat::TarGz, core::TopDirectory::Keep))
        return std::unexpected(failure(kTarFailed));
    // Both checks finish before the installed bundle is touched, so a refused package leaves it in
    // place.
    const auto bundle = TRY(single_app(extraction));
    TRY(check_bundle(bundle, expected));

    const auto backup = extraction / kBackupName;
    TRY(move_path(installed, backup));
    // The result is kept instead of returned through TRY, because a failure here must first move
    // the old bundle back.
    auto moved_in = move_path(bundle, installed);
    if (moved_in) {
        // The backup lies inside the extraction directory, so running the guard now would delete
        // it.
        remove_extraction.disarm();
        return backup;
    }
    // The old bundle is back, so the caller gets the original move error and the guard clears the
    // rest.
    if (move_path(backup, installed))
        return std::unexpected(moved_in.error());
    // Neither bundle is at the installed path: the old one must stay findable.
    remove_extraction.disarm();
    // The message is built before the move error is moved into cause, which would empty it.
    auto stranded = failure(moved_in.error().display() + "; the previous app is kept at " + backup.string());
    stranded.kind = InstallationError::Kind::Stranded;
    stranded.cause = std::make_shared<const InstallationError>(std::move(moved_in.error()));
    return std::unexpected(std::move(stranded));
}

core::Result<pid_t, InstallationError> start_app(const std::filesystem::path& bundle)
{
    const auto executable = TRY(bundle_executable(bundle));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // The posix_spawn family returns its error number instead of setting errno. Each guard is
    // created only after its init call succeeded.
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0)
        return std::unexpected(os_failure(error));
    const core::ScopeGuard free_actions([&actions] { posix_spawn_file_actions_destroy(&actions); });
    if (const int error = posix_spawnattr_init(&attributes); error != 0)
        return std::unexpected(os_failure(error));
    const core::ScopeGuard free_attributes([&attributes] { posix_spawnattr_destroy(&attributes); });

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A new session, so that the new application outlives this one's terminal and process
    // group, with the signal state of a fresh process rather than this one's.
    int error =
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Each step runs only if the previous ones succeeded, so error keeps the first failure.
    // Blocked and ignored signals would otherwise carry over into the new program.
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added: descriptors 0 to 2 are opened first, then
    // everything from 3 upwards is closed.
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error != 0)
        return std::unexpected(os_failure(error));

    const std::string program = executable.string();
    // The array points into program, which must stay alive until posix_spawn returns. The path is
    // the only argument, as argv[0].
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    if (error != 0)
        return std::unexpected(os_failure(error));
    return pid;
}

}  // namespace talvaro::application_update
