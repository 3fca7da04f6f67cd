#pragma once

// A verified update package kept on disk across restarts: the directory holds the archive
// "update.app.tar.gz" and its record "update.json". Nothing here verifies: every reader of a kept
// archive verifies a private copy of it before use.

#include "application_update/service/package_directory.hpp"
#include "application_update/website.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {

inline constexpr std::string_view kKeptArchiveName = "update.app.tar.gz";
inline constexpr std::string_view kKeptRecordName = "update.json";

// The record of "update.json".
struct Kept {
    std::string edition;
    UpdateInformation information;

    bool operator==(const Kept&) const = default;
};

// Compact JSON, members "edition" then "information", no final line feed.
std::string to_json_text(const Kept& kept);
// Both members required and neither given twice; other members ignored.
core::Result<Kept, UpdateRecordError> read_kept(std::string_view text);

// A kept update as handed out.
struct KeptPackage {
    UpdateInformation information;
    std::filesystem::path archive_path;
};

class KeptUpdate {
public:
    explicit KeptUpdate(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path archive_path() const { return directory_ / kKeptArchiveName; }
    std::filesystem::path record_path() const { return directory_ / kKeptRecordName; }

    // The kept update when its record is valid, of this edition and newer than the running
    // version; otherwise the directory is removed and the answer is none. The archive itself is
    // not looked at.
    std::optional<KeptPackage> read(std::string_view edition, std::string_view running_version) const;

    // The kept archive when a valid kept update has the offered version and signature, byte for
    // byte. A mismatch leaves the directory for the caller to discard.
    std::optional<std::filesystem::path> matching_archive(std::string_view edition, std::string_view running_version,
                                                          const UpdateInformation& offered) const;

    // Keeps `source_archive` with its information: the archive first, the record last, each
    // written in place. A failure removes the directory and is not reported.
    void save(const std::filesystem::path& source_archive, std::string_view edition,
              const UpdateInformation& information) const;

    // Removes the directory with everything in it; a failure (a missing directory included) is ignored.
    void discard() const;

private:
    core::Result<void, core::FileError> try_save(const std::filesystem::path& source_archive, std::string_view edition,
                                                 const UpdateInformation& information) const;

    std::filesystem::path directory_;
};

// A new private temporary directory holding a copy of `source` as "package", created exclusively.
// On a failure the directory that was made is removed and the first step's error is the answer.
core::Result<PackageDirectory, core::FileError> copy_to_temp(const std::filesystem::path& source);

}  // namespace talvaro::application_update
