#pragma once

#include "api_key_storage/api_key_storage_contracts.hpp"
#include "api_key_storage/detail/master_key.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"
#include "platform/secret_store/secret_store.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvaro::api_key_storage {

inline constexpr std::string_view kMasterKeyService = "com.talvaro";
inline constexpr std::string_view kMasterKeyAccount = "provider-api-key-master-key";

// Seals API keys with AES-256-GCM (12-byte random nonce, no associated data, 16-byte tag) under a
// master key kept in the secret store as the Base64 text of its 32 bytes. The key is read (or made)
// once and then cached for the life of the cipher.
class PlatformSafeStorageApiKeyCipher final : public SafeStorageApiKeyCipher {
public:
    enum class MasterKeyFailure {
        BadEncoding,  // the item is not Base64 text of 32 bytes; it is left as it is
        NoEntry,  // the secret store holds no item
        SecretStore,  // the secret store failed (locked, unavailable, other)
    };

    // `log` may be null. Touches neither the secret store nor anything else.
    PlatformSafeStorageApiKeyCipher(std::string service, std::string account,
                                    std::shared_ptr<platform::SecretStore> secrets,
                                    std::shared_ptr<logging::MainLog> log = nullptr);

    ApiKeyPersistenceCheck check_if_api_keys_can_be_persisted() override;
    core::Result<std::string, SafeStorageApiKeyCipherError> encrypt_api_key(std::string_view api_key) override;
    core::Result<std::string, SafeStorageApiKeyCipherError> decrypt_api_key(std::string_view sealed) override;

    // A copy of the master key; with `create_when_missing`, a missing item is made with a fresh key.
    core::Result<MasterKey, MasterKeyFailure> master_key(bool create_when_missing);

private:
    core::Result<MasterKey, MasterKeyFailure> create_master_key();

    std::string service_;
    std::string account_;
    std::shared_ptr<platform::SecretStore> secrets_;
    std::shared_ptr<logging::MainLog> log_;
    // Held across the secret-store calls, so concurrent first uses make or read the key once.
    std::mutex cache_mutex_;
    std::optional<MasterKey> cache_;
};

}  // namespace talvaro::api_key_storage
