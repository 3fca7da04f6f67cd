#include "api_key_storage/api_key_storage.hpp"
#include "api_key_storage/detail/atomic_api_key_file.hpp"
#include "api_key_storage/detail/base64.hpp"
#include "api_key_storage/detail/safe_storage_api_key_cipher.hpp"
#include "api_key_storage/persistent_api_key_store.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "platform/secret_store/file_secret_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace talvaro::api_key_storage {
namespace {

using namespace testing;  // the key storage test kit
using Status = StoredApiKeyStatusValue;
namespace fs = std::filesystem;

// Builds stores over one data directory and one file-backed secret store kept apart from it, and
// checks after every test that no key material reached a log line or an error text.
class PersistentApiKeyStoreTest : public testing::KeyStoreFixture {
protected:
    PersistentApiKeyStoreTest() : KeyStoreFixture("sk-test-") {}

    void TearDown() override
    {
        std::vector<std::string> secrets;
        for (const auto& key : secrets_seen_) {
            secrets.push_back(key);
            secrets.push_back(base64_text(key));
        }
        if (auto master = master_key_text())
            secrets.push_back(*master);
        std::vector<std::string> texts = error_texts_;
        for (const auto& entry : log_->entries())
            texts.push_back(entry.message + " " + entry.meta.dump());
        for (const auto& text : texts)
            for (const auto& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << "key material in: " << text;
        EXPECT_TRUE(other_entries(data_dir(), kApiKeyFileName).empty()) << "a temporary file was left behind";
    }

    fs::path data_dir() const { return temp_.path() / "data"; }
    fs::path key_file() const { return data_dir() / kApiKeyFileName; }

    std::shared_ptr<PersistentApiKeyStore> new_store(std::shared_ptr<platform::SecretStore> secrets = nullptr)
    {
        return create_persistent_api_key_store(data_dir(), secrets ? std::move(secrets) : secrets_, log_);
    }

    std::optional<std::string> master_key_text()
    {
        auto item = secrets_->get_secret(kMasterKeyService, kMasterKeyAccount);
        if (!item)
            return std::nullopt;
        return std::string(item->view());
    }

    TempDir temp_;
    std::shared_ptr<platform::FileSecretStore> secrets_ =
        std::make_shared<platform::FileSecretStore>(temp_.path() / "secrets");
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
};

TEST_F(PersistentApiKeyStoreTest, CreatingTheStoreTouchesNothing)
{
    auto store = new_store();
    EXPECT_FALSE(fs::exists(data_dir()));
    EXPECT_FALSE(fs::exists(temp_.path() / "secrets"));
}

TEST_F(PersistentApiKeyStoreTest, SaveReplaceStatusAndUseRoundTrip)
{
    auto store = new_store();
    for (ProviderId provider : kProviderIds)
        EXPECT_EQ(store->get_stored_api_key_status(provider), (StoredApiKeyStatus{provider, Status::NotStored}));
    EXPECT_EQ(error_of(use(*store, ProviderId::Anthropic)),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::NotStored));

    const auto first = key("sk-ant-");
    ASSERT_TRUE(store->save_api_key(ProviderId::Anthropic, first));
    EXPECT_EQ(store->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::Stored}));
    EXPECT_EQ(store->get_stored_api_key_status(ProviderId::Xai),
              (StoredApiKeyStatus{ProviderId::Xai, Status::NotStored}));
    EXPECT_EQ(use(*store, ProviderId::Anthropic), first);

    EXPECT_EQ(error_of(store->save_api_key(ProviderId::Anthropic, key())),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::AlreadyStored));
    EXPECT_EQ(error_of(store->replace_api_key(ProviderId::OpenAi, key())),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::NotStored));

    const auto second = key("sk-ant-");
    ASSERT_TRUE(store->replace_api_key(ProviderId::Anthropic, second));
    EXPECT_EQ(use(*store, ProviderId::Anthropic), second);
    // A store made later, as after a restart, reads the same keys.
    EXPECT_EQ(use(*new_store(), ProviderId::Anthropic), second);
}

TEST_F(PersistentApiKeyStoreTest, FileHasTheExactShapeAndPrivateModes)
{
    const auto anthropic = key("sk-ant-");
    const auto xai = key("xai-");
    auto store = new_store();
    ASSERT_TRUE(store->save_api_key(ProviderId::Xai, xai));
    ASSERT_TRUE(store->save_api_key(ProviderId::Anthropic, anthropic));

    const std::string bytes = read_file(key_file());
    // {"version":1,"apiKeyCiphertextByProvider":{"anthropic":"<sealed>","xai":"<sealed>"}}
    const std::string_view head = R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":")";
    const std::string_view middle = R"(","xai":")";
    const std::string_view tail = R"("}})";
    ASSERT_TRUE(bytes.starts_with(head) && bytes.ends_with(tail)) << bytes;
    const auto split = bytes.find(middle, head.size());
    ASSERT_NE(split, std::string::npos) << bytes;
    const std::string sealed_anthropic = bytes.substr(head.size(), split - head.size());
    const std::string sealed_xai =
        bytes.substr(split + middle.size(), bytes.size() - tail.size() - split - middle.size());
    auto sealed_length = [](std::size_t n) { return 4 * ((28 + n + 2) / 3); };
    EXPECT_EQ(sealed_anthropic.size(), sealed_length(anthropic.size()));
    EXPECT_EQ(sealed_xai.size(), sealed_length(xai.size()));
    EXPECT_EQ(base64_bytes(sealed_anthropic).size(), 28 + anthropic.size());
    EXPECT_EQ(base64_bytes(sealed_xai).size(), 28 + xai.size());
    EXPECT_EQ(bytes.find(anthropic), std::string::npos);
    EXPECT_EQ(file_mode(data_dir()), 0700u);
    EXPECT_EQ(file_mode(key_file()) & 0177, 0u);

    auto master = master_key_text();
    ASSERT_TRUE(master);
    EXPECT_EQ(base64_bytes(*master).size(), 32u);
}

TEST_F(PersistentApiKeyStoreTest, UseHandsTheKeyToTheCallbackAndReturnsItsResult)
{
    auto store = new_store();
    const auto api_key = key();
    ASSERT_TRUE(store->save_api_key(ProviderId::OpenAi, api_key));

    auto length = store->use_stored_api_key(ProviderId::OpenAi, [](std::string key) { return key.size(); });
    EXPECT_EQ(length, api_key.size());
    std::string seen;
    auto nothing = store->use_stored_api_key(ProviderId::OpenAi, [&](std::string key) { seen = std::move(key); });
    EXPECT_TRUE(nothing);
    EXPECT_EQ(seen, api_key);
    auto nested = store->use_stored_api_key(ProviderId::OpenAi, [](std::string) -> core::Result<int, std::string> {
        return std::unexpected("agent failed");
    });
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->error(), "agent failed");

    bool called = false;
    auto missing = store->use_stored_api_key(ProviderId::Xai, [&](std::string) { called = true; });
    EXPECT_EQ(error_of(missing), error(ProviderId::Xai, ApiKeyStorageErrorCode::NotStored));
    EXPECT_FALSE(called);
}

TEST_F(PersistentApiKeyStoreTest, DamagedFileFailsEveryOperation)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        Status status;
        ApiKeyStorageErrorCode code;
    };
    const Case kCases[] = {
        {"corrupt", R"({"version":1,"apiKeyCiphertextByProvider":)", Status::FileCorrupt,
         ApiKeyStorageErrorCode::FileCorrupt},
        {"truncated", R"({"version":1,"apiKeyCiphertextByProvider":{"xai":"eDE)", Status::FileCorrupt,
         ApiKeyStorageErrorCode::FileCorrupt},
        {"wrong version", R"({"version":3,"apiKeyCiphertextByProvider":{}})", Status::FileCorrupt,
         ApiKeyStorageErrorCode::FileCorrupt},
        {"not utf-8", "{\"version\":1,\"apiKeyCiphertextByProvider\":{}}\xff", Status::FileReadFailed,
         ApiKeyStorageErrorCode::FileReadFailed},
    };
    auto store = new_store();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(data_dir());
        write_file(key_file(), c.text);
        for (ProviderId provider : kProviderIds) {
            EXPECT_EQ(store->get_stored_api_key_status(provider), (StoredApiKeyStatus{provider, c.status}));
            EXPECT_EQ(error_of(store->save_api_key(provider, key())), error(provider, c.code));
            EXPECT_EQ(error_of(store->replace_api_key(provider, key())), error(provider, c.code));
            EXPECT_EQ(error_of(use(*store, provider)), error(provider, c.code));
        }
        EXPECT_EQ(read_file(key_file()), c.text);
    }
}

// Whatever stands in the key file's place that is not a regular file of bounded size cannot be
// read: it is neither followed nor read nor waited on, and it is left as it is.
TEST_F(PersistentApiKeyStoreTest, KeyFileThatIsNotABoundedRegularFileCannotBeRead)
{
    auto store = new_store();
    const auto planted_key = key();
    const fs::path planted_dir = temp_.path() / "planted";
    ASSERT_TRUE(
        create_persistent_api_key_store(planted_dir, secrets_, log_)->save_api_key(ProviderId::Xai, planted_key));
    const std::string planted = read_file(planted_dir / kApiKeyFileName);
    // Valid JSON whitespace pads a valid file past the bound.
    const std::string oversized = planted + std::string(kApiKeyFileReadLimit, ' ');

    struct Case {
        std::string_view name;
        std::function<void(const fs::path&)> make;
    };
    const Case kCases[] = {
        {"link to a key file", [&](const fs::path& p) { fs::create_symlink(planted_dir / kApiKeyFileName, p); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"larger than the bound", [&](const fs::path& p) { write_file(p, oversized); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        c.make(key_file());
        const auto child = test_support::run_bounded_in_child([&] {
            int failures = 0;
            auto expect = [&failures](bool holds, std::string_view what) {
                if (!holds) {
                    std::fprintf(stderr, "not as expected: %.*s\n", static_cast<int>(what.size()), what.data());
                    ++failures;
                }
            };
            for (ProviderId provider : kProviderIds) {
                const auto read_failed = error(provider, ApiKeyStorageErrorCode::FileReadFailed);
                expect(store->get_stored_api_key_status(provider) ==
                           StoredApiKeyStatus{provider, Status::FileReadFailed},
                       "status");
                expect(use(*store, provider) == std::unexpected(read_failed), "use");
                expect(store->save_api_key(provider, "sk-new") == std::unexpected(read_failed), "save");
                expect(store->replace_api_key(provider, "sk-new") == std::unexpected(read_failed), "replace");
            }
            return failures;
        });
        EXPECT_TRUE(child.exited_with(0)) << "status " << child.status << ": " << child.standard_error;
    }
    EXPECT_EQ(read_file(planted_dir / kApiKeyFileName), planted) << "the link's target is untouched";
    EXPECT_EQ(read_file(key_file()), oversized);
    fs::remove_all(planted_dir);
}

TEST_F(PersistentApiKeyStoreTest, SealedKeyThatDoesNotOpenIsADecryptionFailure)
{
    auto store = new_store();
    ASSERT_TRUE(store->save_api_key(ProviderId::Anthropic, key()));
    // Base64 of fewer than 12 bytes, and of a full-length sealed key whose tag is wrong.
    const std::pair<std::string_view, std::string> kSealed[] = {{"short", base64_text("too short")},
                                                                {"bad tag", base64_text(std::string(40, 'x'))}};
    for (const auto& [name, sealed] : kSealed) {
        SCOPED_TRACE(name);
        write_file(key_file(), R"({"version":1,"apiKeyCiphertextByProvider":{"xai":")" + sealed + "\"}}");
        EXPECT_EQ(store->get_stored_api_key_status(ProviderId::Xai),
                  (StoredApiKeyStatus{ProviderId::Xai, Status::DecryptionFailed}));
        EXPECT_EQ(error_of(use(*store, ProviderId::Xai)),
                  error(ProviderId::Xai, ApiKeyStorageErrorCode::DecryptionFailed));
    }
}

TEST_F(PersistentApiKeyStoreTest, TwoConcurrentSavesStoreOneKey)
{
    auto store = new_store();
    const std::string keys[] = {key("first-"), key("second-")};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove(key_file());
        core::Result<void, ApiKeyStorageError> results[2];
        {
            std::jthread a([&] { results[0] = store->save_api_key(ProviderId::OpenAi, keys[0]); });
            std::jthread b([&] { results[1] = store->save_api_key(ProviderId::OpenAi, keys[1]); });
        }
        ASSERT_NE(results[0].has_value(), results[1].has_value());
        const int loser = results[0] ? 1 : 0;
        EXPECT_EQ(error_of(results[loser]), error(ProviderId::OpenAi, ApiKeyStorageErrorCode::AlreadyStored));
        EXPECT_EQ(use(*store, ProviderId::OpenAi), keys[1 - loser]);
    }
}

TEST_F(PersistentApiKeyStoreTest, UnavailableSecretStoreRefusesToPersist)
{
    const auto api_key = key();
    ASSERT_TRUE(new_store()->save_api_key(ProviderId::Anthropic, api_key));
    auto unavailable = new_store(std::make_shared<platform::UnavailableSecretStore>("no secret service"));

    EXPECT_EQ(error_of(unavailable->save_api_key(ProviderId::Xai, key())),
              error(ProviderId::Xai, ApiKeyStorageErrorCode::PersistenceUnavailable));
    EXPECT_EQ(error_of(unavailable->replace_api_key(ProviderId::Anthropic, key())),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::PersistenceUnavailable));
    EXPECT_EQ(unavailable->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::PersistenceUnavailable}));
    EXPECT_EQ(unavailable->get_stored_api_key_status(ProviderId::Xai),
              (StoredApiKeyStatus{ProviderId::Xai, Status::NotStored}));
    EXPECT_EQ(error_of(use(*unavailable, ProviderId::Anthropic)),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::DecryptionFailed));
    EXPECT_TRUE(log_->contains("api-key-storage:master-key:unavailable"));
    EXPECT_EQ(use(*new_store(), ProviderId::Anthropic), api_key) << "the entry is intact";
}

TEST_F(PersistentApiKeyStoreTest, DeletedMasterKeyLeavesStoredKeysUnreadable)
{
    const auto old_key = key();
    ASSERT_TRUE(new_store()->save_api_key(ProviderId::Anthropic, old_key));
    ASSERT_TRUE(secrets_->delete_secret(kMasterKeyService, kMasterKeyAccount));

    auto store = new_store();
    EXPECT_EQ(store->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::DecryptionFailed}));
    EXPECT_EQ(error_of(use(*store, ProviderId::Anthropic)),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::DecryptionFailed));

    const auto new_key = key();
    ASSERT_TRUE(store->save_api_key(ProviderId::Xai, new_key));
    EXPECT_EQ(use(*store, ProviderId::Xai), new_key);
    EXPECT_EQ(new_store()->get_stored_api_key_status(ProviderId::Anthropic),
              (StoredApiKeyStatus{ProviderId::Anthropic, Status::DecryptionFailed}));
    ASSERT_TRUE(store->replace_api_key(ProviderId::Anthropic, old_key));
    EXPECT_EQ(use(*new_store(), ProviderId::Anthropic), old_key);
}

TEST_F(PersistentApiKeyStoreTest, MasterKeyItemThatIsNotAKeyIsNeverOverwritten)
{
    ASSERT_TRUE(secrets_->set_secret(kMasterKeyService, kMasterKeyAccount, "not a key"));
    auto store = new_store();
    EXPECT_EQ(error_of(store->save_api_key(ProviderId::OpenAi, key())),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::PersistenceUnavailable));
    EXPECT_EQ(secrets_->get_secret(kMasterKeyService, kMasterKeyAccount)->view(), "not a key");
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(PersistentApiKeyStoreTest, FailedWriteIsAnUpdateFailureAndLeavesNoTemporary)
{
    const auto kept = key();
    ASSERT_TRUE(new_store()->save_api_key(ProviderId::Anthropic, kept));
    const std::string before = read_file(key_file());
    auto calls = JsonAtomicApiKeyFile::WriteCalls::system();
    calls.sync = [](int) { return EIO; };
    auto cipher = std::make_shared<PlatformSafeStorageApiKeyCipher>(std::string(kMasterKeyService),
                                                                    std::string(kMasterKeyAccount), secrets_, log_);
    DefaultPersistentApiKeyStore store(cipher, std::make_shared<JsonAtomicApiKeyFile>(key_file(), log_, calls));
    EXPECT_EQ(error_of(store.replace_api_key(ProviderId::Anthropic, key())),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::FileUpdateFailed));
    EXPECT_EQ(read_file(key_file()), before);
    EXPECT_TRUE(log_->contains("api-key-storage:file:update-failed"));
    EXPECT_EQ(use(store, ProviderId::Anthropic), kept);
}

}  // namespace
}  // namespace talvaro::api_key_storage
