#pragma once

#include "api_key_storage/api_key_storage_types.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace talvaro::api_key_storage {

enum class ApiKeyPersistenceCheck { CanPersist, Unavailable };

// A cipher failure; the cause (secret store or cryptography) is deliberately not carried.
struct SafeStorageApiKeyCipherError {
    friend bool operator==(const SafeStorageApiKeyCipherError&, const SafeStorageApiKeyCipherError&) = default;
};

// Owns the master key; seals and opens single API keys. Calls may block on the secret store.
class SafeStorageApiKeyCipher {
public:
    virtual ~SafeStorageApiKeyCipher() = default;

    virtual ApiKeyPersistenceCheck check_if_api_keys_can_be_persisted() = 0;
    // Nonce, ciphertext and tag, in that order.
    virtual core::Result<std::string, SafeStorageApiKeyCipherError> encrypt_api_key(std::string_view api_key) = 0;
    virtual core::Result<std::string, SafeStorageApiKeyCipherError> decrypt_api_key(std::string_view sealed) = 0;
};

// The key file: reads it and applies one-entry changes with an atomic rewrite. The provider is the
// one named in errors.
class AtomicApiKeyFile {
public:
    virtual ~AtomicApiKeyFile() = default;

    // The provider's sealed key bytes, none when it has no entry.
    virtual core::Result<std::optional<std::string>, ApiKeyStorageError>
    read_api_key_ciphertext(ProviderId provider) = 0;
    virtual core::Result<void, ApiKeyStorageError> create_api_key_ciphertext(ProviderId provider,
                                                                             std::string_view sealed) = 0;
    virtual core::Result<void, ApiKeyStorageError> replace_api_key_ciphertext(ProviderId provider,
                                                                              std::string_view sealed) = 0;
};

// At most one API key per provider. Safe to call from many threads at once; calls block on the
// disk and the secret store, so call them from worker threads.
class PersistentApiKeyStore {
public:
    virtual ~PersistentApiKeyStore() = default;

    // Adds the key of a provider that has none.
    virtual core::Result<void, ApiKeyStorageError> save_api_key(ProviderId provider, std::string_view api_key) = 0;
    // Replaces the key of a provider that has one.
    virtual core::Result<void, ApiKeyStorageError> replace_api_key(ProviderId provider, std::string_view api_key) = 0;
    virtual StoredApiKeyStatus get_stored_api_key_status(ProviderId provider) = 0;

    // Hands the decrypted key to `callback` (which owns it from then on) and returns what the
    // callback returns, or the error that kept the key from being had.
    template <class Callback>
    auto use_stored_api_key(ProviderId provider, Callback&& callback)
        -> core::Result<std::invoke_result_t<Callback, std::string>, ApiKeyStorageError>
    {
        using Result = std::invoke_result_t<Callback, std::string>;
        if constexpr (std::is_void_v<Result>) {
            return with_stored_api_key(
                provider, [&](std::string key) { std::invoke(std::forward<Callback>(callback), std::move(key)); });
        } else {
            std::optional<Result> result;
            auto used = with_stored_api_key(provider, [&](std::string key) {
                result.emplace(std::invoke(std::forward<Callback>(callback), std::move(key)));
            });
            if (!used)
                return std::unexpected(used.error());
            return std::move(*result);
        }
    }

protected:
    // Calls `consume` exactly once with the decrypted key on success, never on failure.
    virtual core::Result<void, ApiKeyStorageError>
    with_stored_api_key(ProviderId provider, const std::function<void(std::string)>& consume) = 0;
};

}  // namespace talvaro::api_key_storage
