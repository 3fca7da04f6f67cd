#pragma once

#include "core/result.hpp"
#include "platform/secret_store/secret_store.hpp"

#include <filesystem>
#include <mutex>

namespace talvaro::platform {

// Secrets in one JSON file, "secrets.json", of mode 0600 in a directory of mode 0700. Weaker than
// the desktop's Secret Service: anyone who can read the file as this user has the secrets in the
// clear. Exists for tests and headless machines, and only when explicitly configured.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path directory);

    const std::filesystem::path& file_path() const noexcept { return file_; }

    core::Result<SecretBuffer, SecretStoreError> get_secret(std::string_view service,
                                                            std::string_view account) override;
    core::Result<void, SecretStoreError> set_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;
    core::Result<void, SecretStoreError> delete_secret(std::string_view service, std::string_view account) override;

private:
    std::filesystem::path directory_;
    std::filesystem::path file_;
    std::mutex mutex_;  // serializes each read, change and rewrite of the file
};

}  // namespace talvaro::platform
