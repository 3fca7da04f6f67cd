#include "api_key_storage/detail/base64.hpp"
#include "api_key_storage/detail/safe_storage_api_key_cipher.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>
#include <vector>

namespace talvaro::api_key_storage {
namespace {

using platform::SecretStoreErrorKind;
using testing::base64_text;
using testing::InMemorySecretStore;

constexpr std::string_view kService = "com.talvaro";
constexpr std::string_view kAccount = "provider-api-key-master-key";

// Opens nonce | ciphertext | tag with OpenSSL directly, apart from the code under test.
std::optional<std::string> open_independently(std::string_view key, std::string_view sealed)
{
    if (sealed.size() < 28)
        return std::nullopt;
    auto u = [](std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); };
    const auto body = sealed.substr(12, sealed.size() - 28);
    std::string tag(sealed.substr(sealed.size() - 16));
    std::string plain(body.size(), '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int rest = 0;
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, u(key), u(sealed.substr(0, 12))) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length, u(body),
                          static_cast<int>(body.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &rest) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return plain;
}

class CipherTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecretStore> secrets_ = std::make_shared<InMemorySecretStore>();
    PlatformSafeStorageApiKeyCipher cipher_{std::string(kService), std::string(kAccount), secrets_};
};

TEST_F(CipherTest, FirstSealMakesTheMasterKeyItem)
{
    EXPECT_EQ(cipher_.check_if_api_keys_can_be_persisted(), ApiKeyPersistenceCheck::CanPersist);
    EXPECT_FALSE(secrets_->item(kService, kAccount)) << "the check never makes a key";

    auto sealed = cipher_.encrypt_api_key("sk-test-1234");
    ASSERT_TRUE(sealed);
    auto item = secrets_->item(kService, kAccount);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size(), 44u);
    auto key = decode_base64(*item);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 32u);

    EXPECT_EQ(sealed->size(), 28u + 12u);
    EXPECT_EQ(open_independently(key->view(), *sealed), "sk-test-1234");
    EXPECT_EQ(cipher_.decrypt_api_key(*sealed), "sk-test-1234");
}

TEST_F(CipherTest, EverySealHasAFreshNonce)
{
    auto first = cipher_.encrypt_api_key("same text");
    auto second = cipher_.encrypt_api_key("same text");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->substr(0, 12), second->substr(0, 12));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(cipher_.decrypt_api_key(*second), "same text");
    auto empty = cipher_.encrypt_api_key("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 28u);
    EXPECT_EQ(cipher_.decrypt_api_key(*empty), "");
}

TEST_F(CipherTest, DamagedSealedKeysDoNotOpen)
{
    auto sealed = cipher_.encrypt_api_key("sk-test-1234");
    ASSERT_TRUE(sealed);
    std::string flipped_tag = *sealed;
    flipped_tag.back() ^= 1;
    std::string flipped_body = *sealed;
    flipped_body[14] ^= 1;
    std::string flipped_nonce = *sealed;
    flipped_nonce[0] ^= 1;
    const std::string cases[] = {
        "",          sealed->substr(0, 11), sealed->substr(0, 12), sealed->substr(0, 27),
        flipped_tag, flipped_body,          flipped_nonce,
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(cipher_.decrypt_api_key(bytes));
    }
    auto not_text = cipher_.encrypt_api_key("\xff\xfe");
    ASSERT_TRUE(not_text);
    EXPECT_FALSE(cipher_.decrypt_api_key(*not_text));
}

TEST_F(CipherTest, MasterKeyIsReadOnceAndThenCached)
{
    ASSERT_TRUE(cipher_.encrypt_api_key("a"));
    const int gets = secrets_->gets;
    ASSERT_TRUE(cipher_.encrypt_api_key("b"));
    EXPECT_EQ(cipher_.check_if_api_keys_can_be_persisted(), ApiKeyPersistenceCheck::CanPersist);
    EXPECT_EQ(secrets_->gets, gets);
    EXPECT_EQ(secrets_->sets, 1);
}

TEST_F(CipherTest, ConcurrentFirstUsesMakeOneKey)
{
    std::vector<std::string> sealed(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < sealed.size(); ++i)
            threads.emplace_back([&, i] { sealed[i] = cipher_.encrypt_api_key("key").value_or(""); });
    }
    EXPECT_EQ(secrets_->sets, 1);
    PlatformSafeStorageApiKeyCipher fresh(std::string(kService), std::string(kAccount), secrets_);
    for (const auto& bytes : sealed)
        EXPECT_EQ(fresh.decrypt_api_key(bytes), "key");
}

TEST_F(CipherTest, ItemThatIsNotAKeyIsLeftAlone)
{
    const std::string bad_items[] = {"not base64!", base64_text(std::string(31, 'k')),
                                     base64_text(std::string(33, 'k')), ""};
    for (const auto& item : bad_items) {
        SCOPED_TRACE(item);
        secrets_->put(kService, kAccount, item);
        PlatformSafeStorageApiKeyCipher cipher(std::string(kService), std::string(kAccount), secrets_);
        EXPECT_EQ(cipher.master_key(true).error(), PlatformSafeStorageApiKeyCipher::MasterKeyFailure::BadEncoding);
        EXPECT_EQ(cipher.check_if_api_keys_can_be_persisted(), ApiKeyPersistenceCheck::Unavailable);
        EXPECT_FALSE(cipher.encrypt_api_key("sk"));
        EXPECT_EQ(secrets_->item(kService, kAccount), item);
    }
    EXPECT_EQ(secrets_->sets, 0);
}

TEST_F(CipherTest, SecretStoreFailureIsUnavailableAndNeverMakesAKey)
{
    for (auto kind : {SecretStoreErrorKind::Locked, SecretStoreErrorKind::Unavailable, SecretStoreErrorKind::Failed}) {
        SCOPED_TRACE(platform::secret_store_error_kind_text(kind));
        secrets_->get_failure = kind;
        PlatformSafeStorageApiKeyCipher cipher(std::string(kService), std::string(kAccount), secrets_);
        EXPECT_EQ(cipher.check_if_api_keys_can_be_persisted(), ApiKeyPersistenceCheck::Unavailable);
        EXPECT_FALSE(cipher.encrypt_api_key("sk"));
        EXPECT_EQ(cipher.master_key(true).error(), PlatformSafeStorageApiKeyCipher::MasterKeyFailure::SecretStore);
    }
    EXPECT_EQ(secrets_->sets, 0);
}

TEST_F(CipherTest, MissingItemOpensNothingAndAFailedStoreCachesNothing)
{
    auto sealed = cipher_.encrypt_api_key("sk-old");
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(secrets_->delete_secret(kService, kAccount));

    PlatformSafeStorageApiKeyCipher later(std::string(kService), std::string(kAccount), secrets_);
    EXPECT_EQ(later.master_key(false).error(), PlatformSafeStorageApiKeyCipher::MasterKeyFailure::NoEntry);
    EXPECT_FALSE(later.decrypt_api_key(*sealed));
    EXPECT_EQ(later.check_if_api_keys_can_be_persisted(), ApiKeyPersistenceCheck::CanPersist);
    EXPECT_FALSE(secrets_->item(kService, kAccount));

    secrets_->set_failure = SecretStoreErrorKind::Failed;
    EXPECT_FALSE(later.encrypt_api_key("sk-new"));
    secrets_->set_failure.reset();
    auto resealed = later.encrypt_api_key("sk-new");
    ASSERT_TRUE(resealed);
    EXPECT_EQ(later.decrypt_api_key(*resealed), "sk-new");
    EXPECT_FALSE(later.decrypt_api_key(*sealed)) << "an old entry stays unreadable under a new master key";
}

}  // namespace
}  // namespace talvaro::api_key_storage
