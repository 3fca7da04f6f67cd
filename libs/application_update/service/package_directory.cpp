#include "application_update/service/package_directory.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace talvaro::application_update {

core::Result<PackageDirectory, core::FileError> PackageDirectory::create()
{
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error)
        return std::unexpected(core::FileError{"mkdtemp", {}, error.value()});
    // mkdtemp makes the directory with mode 0700 under a name no other process holds.
    std::string pattern = (base / "talvaro-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(core::FileError{"mkdtemp", base, errno});
    return PackageDirectory(std::filesystem::path(pattern));
}

PackageDirectory::PackageDirectory(PackageDirectory&& other) noexcept : path_(std::move(other.path_))
{
    other.path_.clear();
}

PackageDirectory& PackageDirectory::operator=(PackageDirectory&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

PackageDirectory::~PackageDirectory()
{
    remove();
}

std::filesystem::path PackageDirectory::package_path() const
{
    return path_ / kPackageFileName;
}

void PackageDirectory::remove() noexcept
{
    if (path_.empty())
        return;
    std::error_code ignored;
    // A directory that cannot be removed stays behind in the temporary directory; nobody waits on it.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace talvaro::application_update
