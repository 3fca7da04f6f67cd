#pragma once

// A private temporary directory holding one update package under the name "package". Releasing
// the handle deletes the directory with everything in it.

#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace talvaro::application_update {

class PackageDirectory {
public:
    // A new, uniquely named directory of mode 0700 in the system's temporary directory.
    static core::Result<PackageDirectory, core::FileError> create();

    PackageDirectory(PackageDirectory&& other) noexcept;
    PackageDirectory& operator=(PackageDirectory&& other) noexcept;
    PackageDirectory(const PackageDirectory&) = delete;
    PackageDirectory& operator=(const PackageDirectory&) = delete;
    ~PackageDirectory();

    const std::filesystem::path& path() const noexcept { return path_; }
    // The directory joined with "package".
    std::filesystem::path package_path() const;

private:
    explicit PackageDirectory(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

inline constexpr std::string_view kPackageFileName = "package";

}  // namespace talvaro::application_update
