#pragma once

#include "api_key_storage/api_key_storage_contracts.hpp"
#include "api_key_storage/detail/api_key_file_format.hpp"
#include "core/file.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace talvaro::api_key_storage {

inline constexpr std::string_view kApiKeyFileName = "provider-api-keys.com.talvaro.json";
// Three sealed keys take a few kilobytes; a larger key file is refused unread.
inline constexpr std::size_t kApiKeyFileReadLimit = std::size_t{1024} * 1024;

// The key file, rewritten whole on every change: a temporary file beside it (created exclusively,
// mode 0600) is written, synced and renamed over it, so a reader sees the complete old or the
// complete new file. The file's directory is set to 0700 on every write.
class JsonAtomicApiKeyFile final : public AtomicApiKeyFile {
public:
    // The calls that write the temporary file, open to tests that need them to fail. Each answers
    // 0 or an errno value.
    struct WriteCalls {
        std::function<int(int fd, std::string_view bytes)> write;
        std::function<int(int fd)> sync;
        std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

        // The system's calls; `write` is the write(2) the whole-buffer write is made of.
        static WriteCalls system(core::WriteCall write = ::write);
    };

    explicit JsonAtomicApiKeyFile(std::filesystem::path path, std::shared_ptr<logging::MainLog> log = nullptr,
                                  WriteCalls calls = WriteCalls::system());

    const std::filesystem::path& path() const noexcept { return path_; }

    core::Result<std::optional<std::string>, ApiKeyStorageError> read_api_key_ciphertext(ProviderId provider) override;
    core::Result<void, ApiKeyStorageError> create_api_key_ciphertext(ProviderId provider,
                                                                     std::string_view sealed) override;
    core::Result<void, ApiKeyStorageError> replace_api_key_ciphertext(ProviderId provider,
                                                                      std::string_view sealed) override;

    // The key file's path, a dot, a random version-4 UUID and ".tmp".
    static std::filesystem::path temporary_path(const std::filesystem::path& path);

private:
    core::Result<ApiKeyFileShape, ApiKeyStorageError> read_file(ProviderId provider);
    core::Result<void, ApiKeyStorageError> write_file(const ApiKeyFileShape& shape, ProviderId provider);

    std::filesystem::path path_;
    std::shared_ptr<logging::MainLog> log_;
    WriteCalls calls_;
    // Held by every file operation from its start to its end, so that no read-change-write
    // interleaves with another.
    std::mutex mutex_;
};

}  // namespace talvaro::api_key_storage
