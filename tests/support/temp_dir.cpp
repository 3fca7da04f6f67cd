#include "support/temp_dir.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace talvaro::test_support {
namespace {

namespace fs = std::filesystem;

// A test that took away a directory's permissions would otherwise leave the tree behind.
void restore_owner_permissions(const fs::path& root) noexcept
{
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         !ignored && entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

}  // namespace

TempDir::TempDir(std::string_view prefix)
{
    std::error_code error;
    const auto base = fs::temp_directory_path(error);
    if (error)
        throw std::runtime_error("cannot find the system's temporary directory: " + core::os_error_text(error.value()));
    const std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    std::string name = pattern;  // mkdtemp fills in the X's, even when it fails
    if (::mkdtemp(name.data()) == nullptr) {
        const int error_number = errno;
        throw std::runtime_error("cannot make the test's temporary directory " + pattern + ": " +
                                 core::os_error_text(error_number));
    }
    path_ = name;
}

TempDir::~TempDir()
{
    try {
        std::error_code error;
        fs::remove_all(path_, error);
        if (error) {
            restore_owner_permissions(path_);
            fs::remove_all(path_, error);
        }
    } catch (...) {
        // Only allocation can throw here; a leftover directory is the lesser harm in a destructor.
    }
}

}  // namespace talvaro::test_support
