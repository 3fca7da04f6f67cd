#pragma once

#include "platform/secret_store/secret_store.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace talvaro::platform {

// Which secret store the process uses. The desktop's Secret Service unless a file-backed store is
// named explicitly; there is no automatic fallback from one to the other.
struct SecretStoreSelection {
    std::optional<std::filesystem::path> file_store_directory;
};

// The variable that names a file-backed store's directory.
inline constexpr const char* kFileSecretStoreDirectoryVariable = "TALVARO_FILE_SECRET_STORE_DIR";

// Reads `TALVARO_FILE_SECRET_STORE_DIR`; unset or empty selects the Secret Service.
SecretStoreSelection secret_store_selection_from_environment();

// The selected store. A file-backed store must lie outside the application data directory (a
// secret beside the data it protects protects nothing) and be given as an absolute path; a
// selection that breaks this yields a store that answers Unavailable, never a weaker one.
std::shared_ptr<SecretStore> create_secret_store(const SecretStoreSelection& selection,
                                                 const std::filesystem::path& data_directory);

}  // namespace talvaro::platform
