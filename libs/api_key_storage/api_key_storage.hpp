#pragma once

#include "api_key_storage/persistent_api_key_store.hpp"
#include "logging/main_log.hpp"
#include "platform/secret_store/secret_store.hpp"

#include <filesystem>
#include <memory>

namespace talvaro::api_key_storage {

// The store over the key file "provider-api-keys.com.talvaro.json" in `directory`, with its master
// key in `secrets` (service "com.talvaro", account "provider-api-key-master-key"). Touches neither
// the secret store nor the disk; cannot fail. `log` may be null.
std::shared_ptr<PersistentApiKeyStore> create_persistent_api_key_store(const std::filesystem::path& directory,
                                                                       std::shared_ptr<platform::SecretStore> secrets,
                                                                       std::shared_ptr<logging::MainLog> log = nullptr);

// The same over the secret store the environment selects: the desktop's Secret Service unless a
// file-backed store is configured (see platform/secret_store/secret_store_selection.hpp).
std::shared_ptr<PersistentApiKeyStore> create_persistent_api_key_store(const std::filesystem::path& directory,
                                                                       std::shared_ptr<logging::MainLog> log = nullptr);

}  // namespace talvaro::api_key_storage
