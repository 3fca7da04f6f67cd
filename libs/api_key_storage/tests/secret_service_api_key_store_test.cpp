#include "api_key_storage/api_key_storage.hpp"
#include "api_key_storage/detail/atomic_api_key_file.hpp"
#include "api_key_storage/detail/base64.hpp"
#include "api_key_storage/detail/safe_storage_api_key_cipher.hpp"
#include "api_key_storage/persistent_api_key_store.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "platform/secret_store/libsecret_secret_store.hpp"
#include "platform/testing/secret_service_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace talvaro::api_key_storage {
namespace {

using testing::error;
using testing::TempDir;
using Status = StoredApiKeyStatusValue;
namespace fs = std::filesystem;

// The store over the desktop's Secret Service. Each test keeps its master key under an account of
// its own, so that tests running side by side (or on a developer's desktop) never share one.
class SecretServiceApiKeyStoreTest : public testing::KeyStoreFixture {
protected:
    SecretServiceApiKeyStoreTest() : KeyStoreFixture("sk-live-") {}

    void SetUp() override { TALVARO_REQUIRE_SECRET_SERVICE(); }

    void TearDown() override
    {
        core::discard(secrets_->delete_secret(kMasterKeyService, account_));
        for (const auto& entry : log_->entries())
            for (const auto& secret : secrets_seen_)
                EXPECT_EQ((entry.message + entry.meta.dump()).find(secret), std::string::npos) << entry.message;
        for (const auto& text : error_texts_)
            for (const auto& secret : secrets_seen_)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    std::shared_ptr<PersistentApiKeyStore> new_store(std::shared_ptr<platform::SecretStore> secrets = nullptr)
    {
        auto cipher = std::make_shared<PlatformSafeStorageApiKeyCipher>(std::string(kMasterKeyService), account_,
                                                                        secrets ? std::move(secrets) : secrets_, log_);
        auto file = std::make_shared<JsonAtomicApiKeyFile>(temp_.path() / kApiKeyFileName, log_);
        return std::make_shared<DefaultPersistentApiKeyStore>(std::move(cipher), std::move(file));
    }

    TempDir temp_;
    std::shared_ptr<platform::LibsecretSecretStore> secrets_ = std::make_shared<platform::LibsecretSecretStore>();
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::string account_ = std::string(kMasterKeyAccount) + "-test-" + std::to_string(std::random_device{}());
};

TEST_F(SecretServiceApiKeyStoreTest, MasterKeyLivesInTheSecretServiceAndItsLossIsADecryptionFailure)
{
    const auto old_key = key();
    ASSERT_TRUE(new_store()->save_api_key(ProviderId::Anthropic, old_key));
    auto item = secrets_->get_secret(kMasterKeyService, account_);
    ASSERT_TRUE(item) << item.error().display();
    secrets_seen_.emplace_back(item->view());
    EXPECT_EQ(item->size(), 44u);
    EXPECT_EQ(testing::base64_bytes(item->view()).size(), 32u);
    EXPECT_EQ(use(*new_store(), ProviderId::Anthropic), old_key);

    ASSERT_TRUE(secrets_->delete_secret(kMasterKeyService, account_));
    auto store = new_store();
    EXPECT_EQ(store->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::DecryptionFailed}));
    EXPECT_EQ(error_of(use(*store, ProviderId::Anthropic)),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::DecryptionFailed));

    // Keys can still be persisted: the next save makes a new master key; the old entry stays lost.
    const auto new_key = key();
    ASSERT_TRUE(store->save_api_key(ProviderId::Xai, new_key));
    auto replacement = secrets_->get_secret(kMasterKeyService, account_);
    ASSERT_TRUE(replacement);
    secrets_seen_.emplace_back(replacement->view());
    EXPECT_NE(replacement->view(), secrets_seen_[1]);
    EXPECT_EQ(use(*new_store(), ProviderId::Xai), new_key);
    EXPECT_EQ(new_store()->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::DecryptionFailed}));
}

TEST_F(SecretServiceApiKeyStoreTest, LockedKeyringIsUnavailableAndNeverGetsANewKey)
{
    platform::testing::LockableTestCollection collection;
    ASSERT_TRUE(collection.ready()) << collection.failure();
    auto in_collection = std::make_shared<platform::LibsecretSecretStore>(collection.path());
    const auto stored_key = key();
    ASSERT_TRUE(new_store(in_collection)->save_api_key(ProviderId::OpenAi, stored_key));
    auto before = in_collection->get_secret(kMasterKeyService, account_);
    ASSERT_TRUE(before);
    secrets_seen_.emplace_back(before->view());

    ASSERT_TRUE(collection.lock()) << collection.failure();
    auto store = new_store(in_collection);
    EXPECT_EQ(store->get_stored_api_key_status(ProviderId::OpenAi),
              (StoredApiKeyStatus{ProviderId::OpenAi, Status::PersistenceUnavailable}));
    EXPECT_EQ(error_of(store->save_api_key(ProviderId::Xai, key())),
              error(ProviderId::Xai, ApiKeyStorageErrorCode::PersistenceUnavailable));
    EXPECT_EQ(error_of(store->replace_api_key(ProviderId::OpenAi, key())),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::PersistenceUnavailable));
    EXPECT_EQ(error_of(use(*store, ProviderId::OpenAi)),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::DecryptionFailed));

    ASSERT_TRUE(collection.unlock()) << collection.failure();
    auto after = in_collection->get_secret(kMasterKeyService, account_);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->view(), before->view()) << "the master key was not replaced while locked";
    EXPECT_EQ(use(*new_store(in_collection), ProviderId::OpenAi), stored_key);
}

TEST(SecretServiceApiKeyStoreWithoutService, PersistenceIsUnavailable)
{
    // A fresh process, so that no connection to the test session's bus exists yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir temp;
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvaro-no-bus", 1);
            ::unsetenv("TALVARO_FILE_SECRET_STORE_DIR");
            auto store = create_persistent_api_key_store(temp.path());
            auto saved = store->save_api_key(ProviderId::Anthropic, "sk-never-stored");
            bool ok = !saved && saved.error().code == ApiKeyStorageErrorCode::PersistenceUnavailable &&
                store->get_stored_api_key_status(ProviderId::Anthropic).status == Status::NotStored &&
                !fs::exists(temp.path() / kApiKeyFileName);
            fs::remove_all(temp.path());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvaro::api_key_storage
