/*
 * Turns an environment variable into a choice of secret store and builds the store for it. A named
 * directory is checked in two steps, first that it is absolute and then that it lies outside the
 * data directory; a failed check yields a store that carries the reason.
 */
#include "platform/secret_store/secret_store_selection.hpp"

#include "platform/secret_store/file_secret_store.hpp"
#include "platform/secret_store/libsecret_secret_store.hpp"

#include <cstdlib>
#include <system_error>

namespace talvaro::platform {

namespace {

std::filesystem::path resolved(const std::filesystem::path& path)
{
    std::error_code ignored;
    // Resolves symlinks in the part of the path that exists, so a directory not yet created works
    // too. An error gives an empty path, and the purely textual form is used.
    auto canonical = std::filesystem::weakly_canonical(path, ignored);
    return canonical.empty() ? path.lexically_normal() : canonical;
}

// Component by component, so that "/data-other" is not taken for a place inside "/data".
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto inner_it = inner.begin();
    for (auto outer_it = outer.begin(); outer_it != outer.end(); ++outer_it, ++inner_it) {
        if (outer_it->empty() && std::next(outer_it) == outer.end())
            return true;  // "a/b/" ends with an empty component
        // "/data" is not within "/data/x": inner runs out first. Equal paths do count as within.
        if (inner_it == inner.end() || *inner_it != *outer_it)
            return false;
    }
    return true;
}

}  // namespace

SecretStoreSelection secret_store_selection_from_environment()
{
    SecretStoreSelection selection;
    const char* directory = std::getenv(kFileSecretStoreDirectoryVariable);
    if (directory != nullptr && *directory != '\0')
        selection.file_store_directory = std::filesystem::path(directory);
    return selection;
}

std::shared_ptr<SecretStore> create_secret_store(const SecretStoreSelection& selection,
                                                 const std::filesystem::path& data_directory)
{
    if (!selection.file_store_directory)
        return std::make_shared<LibsecretSecretStore>();
    const auto& directory = *selection.file_store_directory;
    if (!directory.is_absolute())
        return std::make_shared<UnavailableSecretStore>("the file-backed secret store needs an absolute directory");
    // Both sides are resolved, so a symlink leading into the data directory is refused too.
    if (is_within(resolved(directory), resolved(data_directory)))
        return std::make_shared<UnavailableSecretStore>(
            "the file-backed secret store must lie outside the application data directory");
    return std::make_shared<FileSecretStore>(directory);
}

}  // namespace talvaro::platform
