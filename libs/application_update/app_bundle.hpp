#pragma once

// The installed application bundle and its replacement by the bundle of a verified update
// package. The installed application keeps the bundle layout on every platform:
// "Talvaro.app/Contents/Info.plist" names the bundle and its executable, which lies at
// "Contents/MacOS/<CFBundleExecutable>".
//
// There is no platform code signature to check here: the package's minisign signature is the
// trust anchor, and a structural check of the new bundle stands in for the signature check.

#include "core/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {

// The application's bundle identifier; an update must carry the same.
inline constexpr std::string_view kApplicationIdentifier = "com.talvaro";
// The name of every extraction directory begins with it; removing them clears the backups.
inline constexpr std::string_view kExtractionDirectoryPrefix = ".talvaro-update-";
// The old bundle's name inside the extraction directory after the swap.
inline constexpr std::string_view kBackupName = "previous.app";

struct InstallationError {
    enum class Kind {
        System,  // a system call failed: the system's text
        Refused,  // the package, its bundle or the installed path cannot serve: "update installation: ..."
        Stranded,  // the new bundle could not be moved in nor the old one back; the move's error kept
    };

    std::string message;
    Kind kind = Kind::System;
    // The failed move a Stranded error was made from.
    std::shared_ptr<const InstallationError> cause = nullptr;

    const std::string& display() const noexcept { return message; }
};

// The installation error "update installation: <detail>" (Refused).
InstallationError failure(std::string_view detail);

// What the bundle of an update must be.
struct BundleExpectation {
    std::string identifier{kApplicationIdentifier};
    // The offered version: the bundle's "CFBundleShortVersionString" must equal it.
    std::string version;
    // The bundle's version must be newer than this one, so that an older package, even a
    // genuinely signed one, cannot be installed as an update.
    std::string running_version;
};

// Moves `from` to `to` (rename(2)), failing with the system's text. The bundle swap is made of
// three such moves; a test gives its own to make one of them fail.
using RenameCall = std::function<core::Result<void, InstallationError>(const std::filesystem::path& from,
                                                                       const std::filesystem::path& to)>;
core::Result<void, InstallationError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The nearest of `executable` and its ancestors whose extension is exactly "app"; none when the
// root is reached without one (a development build, a distribution package).
std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable);

// Unpacks the gzip tar `archive` into a new extraction directory beside `installed`, checks the
// one ".app" at its top level against `expected`, moves the installed bundle to the backup path
// inside the extraction directory and the new bundle into its place. The backup path on success.
// On failure the extraction directory is removed and the installed bundle is in place, except when
// both the move in and the move back fail: the error then names the backup path, which is kept.
// The moves are made with `move_path`. Blocks.
core::Result<std::filesystem::path, InstallationError> replace_app(const std::filesystem::path& archive,
                                                                   const std::filesystem::path& installed,
                                                                   const BundleExpectation& expected,
                                                                   const RenameCall& move_path = rename_path);

// The text value of `key` in the bundle's "Contents/Info.plist", trimmed; `"plutil" failed` when
// the file cannot be read as a property list or holds no text under the key.
core::Result<std::string, InstallationError> plist_value(const std::filesystem::path& bundle, std::string_view key);

// "Contents/MacOS/<CFBundleExecutable>" of the bundle once the bundle, "Contents" and "MacOS" are
// real folders (no links) and the name is a plain file name of a regular executable file;
// "bundle check failed" otherwise.
core::Result<std::filesystem::path, InstallationError> bundle_executable(const std::filesystem::path& bundle);

// Starts the bundle's executable without arguments in a new session, with the standard streams
// on /dev/null and no other descriptor inherited, and does not wait for it.
core::Result<pid_t, InstallationError> start_app(const std::filesystem::path& bundle);

}  // namespace talvaro::application_update
