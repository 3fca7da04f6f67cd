/*
 * Seals API keys with AES-256-GCM under one master key, which the secret store holds as Base64.
 * Encryption and decryption both get that key from master_key, which caches it after the first
 * success. Only encryption may create a missing master key, since a new one could not open
 * anything sealed earlier. The mutex covers the cache, the store lookup and the creation; the
 * cryptography runs after its release, on the caller's own copy of the key.
 */
#include "api_key_storage/detail/safe_storage_api_key_cipher.hpp"

#include "api_key_storage/detail/base64.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace talvaro::api_key_storage {

namespace {

// A sealed value carries no lengths, so both directions cut it by these two constants, and
// changing either makes stored values unreadable. A 40-byte API key becomes 68 bytes: nonce at 0
// to 11, ciphertext at 12 to 51, tag at 52 to 67.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Lets the early returns below free the context without a call of their own.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

void cleanse(std::string& text) noexcept
{
    // Covers the capacity, not just the size, and has to run before clear() sets the length to
    // zero.
    OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

const unsigned char* bytes_of(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes_of(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

}  // namespace

PlatformSafeStorageApiKeyCipher::PlatformSafeStorageApiKeyCipher(std::string service, std::string account,
                                                                 std::shared_ptr<platform::SecretStore> secrets,
                                                                 std::shared_ptr<logging::MainLog> log)
    : service_(std::move(service)), account_(std::move(account)), secrets_(std::move(secrets)), log_(std::move(log))
{
}

// Failures are not cached, so the next call asks the store again. The lock is held through the
// store calls; otherwise two first callers could each create a master key, and values sealed under
// the one that was not kept could never be opened.
core::Result<MasterKey, PlatformSafeStorageApiKeyCipher::MasterKeyFailure>
PlatformSafeStorageApiKeyCipher::master_key(bool create_when_missing)
{
    std::lock_guard lock(cache_mutex_);
    if (cache_)
        return *cache_;

    auto item = secrets_->get_secret(service_, account_);
    if (item) {
        // The item's text and what it decodes to are wiped when they go out of scope, on every path.
        const auto decoded = decode_base64(item->view());
        item->wipe();
        // The copy below reads exactly 32 bytes, so another length is refused. The item stays in
        // the store and no new key is made, even when create_when_missing is set.
        if (!decoded || decoded->size() != MasterKey::kSize) {
            if (log_)
                log_->warn("api-key-storage:master-key:bad-encoding",
                           {{"subsystem", "api-key-storage"}, {"account", account_}});
            return std::unexpected(MasterKeyFailure::BadEncoding);
        }
        MasterKey key;
        std::memcpy(key.data(), decoded->view().data(), MasterKey::kSize);
        cache_.emplace(key);
        return key;
    }

    const auto& error = item.error();
    // Only a definite "not found" may lead to a new key. Another store error may hide a master key
    // that still exists, and the stored API keys depend on that one.
    if (error.kind == platform::SecretStoreErrorKind::NotFound) {
        if (!create_when_missing)
            return std::unexpected(MasterKeyFailure::NoEntry);
        return create_master_key();
    }
    if (log_)
        log_->warn("api-key-storage:master-key:unavailable",
                   {{"subsystem", "api-key-storage"}, {"account", account_}, {"reason", error.display()}});
    return std::unexpected(MasterKeyFailure::SecretStore);
}

// Runs with the cache mutex held.
core::Result<MasterKey, PlatformSafeStorageApiKeyCipher::MasterKeyFailure>
PlatformSafeStorageApiKeyCipher::create_master_key()
{
    MasterKey key;
    // RAND_bytes answers 1 only on success. A failure here shares the code of a store failure, and
    // encrypt_api_key treats both alike.
    if (RAND_bytes(key.data(), static_cast<int>(MasterKey::kSize)) != 1)
        return std::unexpected(MasterKeyFailure::SecretStore);
    // Wiped when it goes out of scope, whether the store took it or not.
    const WipedBuffer text =
        encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), MasterKey::kSize));
    // Stored before it is cached: a key that lived only in memory would seal values that nothing
    // could open after a restart.
    auto stored = secrets_->set_secret(service_, account_, text.view());
    if (!stored) {
        if (log_)
            log_->warn("api-key-storage:master-key:store-failed",
                       {{"subsystem", "api-key-storage"}, {"account", account_}, {"reason", stored.error().display()}});
        return std::unexpected(MasterKeyFailure::SecretStore);
    }
    if (log_)
        log_->info("api-key-storage:master-key:created", {{"subsystem", "api-key-storage"}, {"account", account_}});
    cache_.emplace(key);
    return key;
}

ApiKeyPersistenceCheck PlatformSafeStorageApiKeyCipher::check_if_api_keys_can_be_persisted()
{
    // Asks without creating, so a check leaves the store unchanged. NoEntry still counts as able,
    // because the store answered and the first encryption will make the key; a badly encoded item
    // or a store error does not.
    auto key = master_key(false);
    if (key || key.error() == MasterKeyFailure::NoEntry)
        return ApiKeyPersistenceCheck::CanPersist;
    return ApiKeyPersistenceCheck::Unavailable;
}

core::Result<std::string, SafeStorageApiKeyCipherError>
PlatformSafeStorageApiKeyCipher::encrypt_api_key(std::string_view api_key)
{
    const auto failed = std::unexpected(SafeStorageApiKeyCipherError{});
    // EVP takes lengths as int. Subtracting on the constant's side keeps the comparison free of
    // overflow and the whole sealed size within INT_MAX.
    if (api_key.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize)
        return failed;
    auto key = master_key(true);
    if (!key)
        return failed;

    std::string sealed(kNonceSize + api_key.size() + kTagSize, '\0');
    unsigned char* nonce = bytes_of(sealed);
    unsigned char* body = nonce + kNonceSize;
    // Each call needs a fresh nonce, since GCM loses both its secrecy and its protection against
    // forgery when one repeats under the same key. It also makes two seals of the same API key
    // differ.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return failed;
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    // The order is fixed: choose the cipher, set the nonce length, then supply key and nonce,
    // which is read at that length. The tag can be fetched only after the final step. GCM adds no
    // block padding, so the ciphertext must be as long as the API key.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), body, &length, bytes_of(api_key), static_cast<int>(api_key.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), body + length, &final_length) != 1 ||
        static_cast<std::size_t>(length + final_length) != api_key.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + api_key.size()) !=
            1)
        return failed;
    return sealed;
}

core::Result<std::string, SafeStorageApiKeyCipherError>
PlatformSafeStorageApiKeyCipher::decrypt_api_key(std::string_view sealed)
{
    const auto failed = std::unexpected(SafeStorageApiKeyCipherError{});
    if (sealed.size() < kNonceSize || sealed.size() > static_cast<std::size_t>(INT_MAX))
        return failed;
    // Does not create a key: without the master key that sealed the value, a new one would be of
    // no use.
    auto key = master_key(false);
    if (!key)
        return failed;
    const auto nonce = sealed.substr(0, kNonceSize);
    const auto body = sealed.substr(kNonceSize);
    // Together with the nonce check this demands at least 28 bytes; exactly 28 is a sealed empty
    // key.
    if (body.size() < kTagSize)
        return failed;
    const auto ciphertext = body.substr(0, body.size() - kTagSize);
    // A copy, because the control call takes a pointer to writable memory and sealed is read-only.
    std::string tag(body.substr(ciphertext.size()));

    std::string plain(ciphertext.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    // EVP_DecryptUpdate writes plaintext before anything is verified; the tag is checked only in
    // the final step and must be set before it. Until opened is true, plain holds unverified bytes
    // and must not be used.
    const bool opened = context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), bytes_of(nonce)) == 1 &&
        EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(ciphertext),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + length, &final_length) == 1 &&
        static_cast<std::size_t>(length + final_length) == ciphertext.size();
    // Bytes that failed their tag check or are not text are no key: nothing of them is kept.
    if (!opened || !core::is_valid_utf8(plain)) {
        cleanse(plain);
        return failed;
    }
    return plain;
}

}  // namespace talvaro::api_key_storage
