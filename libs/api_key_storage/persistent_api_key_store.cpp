/*
 * Saving and replacing seal the key through the cipher first and only then hand the sealed text to
 * the file; reading goes the other way, file first and cipher second. Methods that return a result
 * pass file errors on unchanged, while a cipher error is reduced to one code for the step that
 * failed, tagged with the provider. Both pointers are used without a null check, so the
 * constructor must be given a cipher and a file.
 */
#include "api_key_storage/persistent_api_key_store.hpp"

#include "core/result.hpp"

namespace talvaro::api_key_storage {

DefaultPersistentApiKeyStore::DefaultPersistentApiKeyStore(std::shared_ptr<SafeStorageApiKeyCipher> cipher,
                                                           std::shared_ptr<AtomicApiKeyFile> file)
    : cipher_(std::move(cipher)), file_(std::move(file))
{
}

core::Result<void, ApiKeyStorageError> DefaultPersistentApiKeyStore::require_persistence(ProviderId provider)
{
    if (cipher_->check_if_api_keys_can_be_persisted() == ApiKeyPersistenceCheck::Unavailable)
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::PersistenceUnavailable});
    return {};
}

// Persistence is checked before encrypting, so an unusable secret store is told apart from a
// failed encryption. Whichever error comes back, the file has not been touched yet.
core::Result<std::string, ApiKeyStorageError> DefaultPersistentApiKeyStore::seal(ProviderId provider,
                                                                                 std::string_view api_key)
{
    TRY(require_persistence(provider));
    auto sealed = cipher_->encrypt_api_key(api_key);
    if (!sealed)
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::EncryptionFailed});
    return std::move(*sealed);
}

core::Result<void, ApiKeyStorageError> DefaultPersistentApiKeyStore::save_api_key(ProviderId provider,
                                                                                  std::string_view api_key)
{
    auto sealed = TRY(seal(provider, api_key));
    return file_->create_api_key_ciphertext(provider, sealed);
}

core::Result<void, ApiKeyStorageError> DefaultPersistentApiKeyStore::replace_api_key(ProviderId provider,
                                                                                     std::string_view api_key)
{
    auto sealed = TRY(seal(provider, api_key));
    // Whether an entry exists is decided here by the file, after sealing; with none, the result is
    // NotStored and the sealed text is dropped.
    return file_->replace_api_key_ciphertext(provider, sealed);
}

StoredApiKeyStatus DefaultPersistentApiKeyStore::get_stored_api_key_status(ProviderId provider)
{
    auto status = [provider](StoredApiKeyStatusValue value) { return StoredApiKeyStatus{provider, value}; };
    auto sealed = file_->read_api_key_ciphertext(provider);
    if (!sealed) {
        switch (sealed.error().code) {
        case ApiKeyStorageErrorCode::PersistenceUnavailable:
            return status(StoredApiKeyStatusValue::PersistenceUnavailable);
        case ApiKeyStorageErrorCode::FileAccessDenied: return status(StoredApiKeyStatusValue::FileAccessDenied);
        case ApiKeyStorageErrorCode::FileCorrupt: return status(StoredApiKeyStatusValue::FileCorrupt);
        case ApiKeyStorageErrorCode::DecryptionFailed: return status(StoredApiKeyStatusValue::DecryptionFailed);
        // Codes without a status of their own end here, FileReadFailed among them.
        default: return status(StoredApiKeyStatusValue::FileReadFailed);
        }
    }
    // The result holds an optional: the read succeeded, but an empty optional means this provider
    // has no entry. The cipher is not asked in that case.
    if (!sealed->has_value())
        return status(StoredApiKeyStatusValue::NotStored);
    // Must come before the decryption, or an unavailable secret store would show up as
    // DecryptionFailed.
    if (!require_persistence(provider))
        return status(StoredApiKeyStatusValue::PersistenceUnavailable);
    // A trial decryption whose plaintext is dropped: Stored means that the key can be opened, not
    // merely that an entry exists.
    if (!cipher_->decrypt_api_key(**sealed))
        return status(StoredApiKeyStatusValue::DecryptionFailed);
    return status(StoredApiKeyStatusValue::Stored);
}

core::Result<void, ApiKeyStorageError>
DefaultPersistentApiKeyStore::with_stored_api_key(ProviderId provider, const std::function<void(std::string)>& consume)
{
    auto sealed = TRY(file_->read_api_key_ciphertext(provider));
    if (!sealed)
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::NotStored});
    auto key = cipher_->decrypt_api_key(*sealed);
    if (!key)
        return std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::DecryptionFailed});
    // Runs before this method returns and only once decryption has succeeded; the callback
    // receives the plaintext by move.
    consume(std::move(*key));
    return {};
}

}  // namespace talvaro::api_key_storage
