/*
 * Runs the JSON key file in a real temporary directory and checks the returned results together
 * with the bytes, modes and entries left on disk. Some failure tests replace single system calls
 * through WriteCalls and compare the file with a snapshot taken before the attempt. The concurrent
 * tests share one instance between threads to check that its updates exclude one another. Sealed
 * text is handed in raw and stored as Base64, so the expected JSON holds encoded values.
 */
#include "api_key_storage/detail/atomic_api_key_file.hpp"
#include "support/stalled_write.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace talvaro::api_key_storage {
namespace {

using namespace testing;  // the key storage test kit
namespace fs = std::filesystem;

// The key file lies two levels below the temporary directory, and neither level exists at the
// start. A test that needs them calls existing_file or creates them itself, which lets the others
// observe what the first write makes.
class AtomicApiKeyFileTest : public ::testing::Test {
protected:
    fs::path directory() const { return temp_.path() / "data" / "com.talvaro"; }
    fs::path key_file() const { return directory() / kApiKeyFileName; }

    // The file with its directory made, holding `text`.
    void existing_file(std::string_view text)
    {
        fs::create_directories(directory());
        write_file(key_file(), text);
    }

    // Must stay declared before file_, whose initializer calls key_file() and so needs temp_
    // already constructed.
    TempDir temp_;
    JsonAtomicApiKeyFile file_{key_file()};
};

TEST_F(AtomicApiKeyFileTest, NoFileIsAnEmptyFile)
{
    // A missing file reads as success with an empty optional, not as an error; replacing then
    // fails because there is no entry to change.
    EXPECT_EQ(file_.read_api_key_ciphertext(ProviderId::Anthropic).value(), std::optional<std::string>{});
    EXPECT_EQ(file_.replace_api_key_ciphertext(ProviderId::Anthropic, "x").error(),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::NotStored));
    EXPECT_FALSE(fs::exists(directory())) << "reading makes nothing";
}

TEST_F(AtomicApiKeyFileTest, FirstCreateWritesTheFileAndItsPrivateDirectory)
{
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::OpenAi, "sealed-openai"));
    EXPECT_EQ(read_file(key_file()), R"({"version":1,"apiKeyCiphertextByProvider":{"openai":"c2VhbGVkLW9wZW5haQ=="}})");
    EXPECT_EQ(file_mode(directory()), 0700u);
    // The mask 0077 covers the group and other bits, none of which may be set; the next check
    // wants both read and write for the owner.
    EXPECT_EQ(file_mode(key_file()) & 0077, 0u);
    EXPECT_EQ(file_mode(key_file()) & 0600, 0600u);
    EXPECT_EQ(file_.read_api_key_ciphertext(ProviderId::OpenAi).value(), std::optional<std::string>("sealed-openai"));
    // Nothing but the key file may remain, so the temporary was renamed or removed.
    EXPECT_TRUE(other_entries(directory(), kApiKeyFileName).empty());
}

TEST_F(AtomicApiKeyFileTest, EveryWriteNarrowsTheDirectoryAgain)
{
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::OpenAi, "a"));
    // Widens the directory from 0700 to 0755 behind the store's back; the next create must bring
    // it back to 0700 although the directory already exists.
    fs::permissions(directory(), fs::perms(0755));
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::Xai, "b"));
    EXPECT_EQ(file_mode(directory()), 0700u);
}

TEST_F(AtomicApiKeyFileTest, CreateAddsAndReplaceChangesOnlyItsEntry)
{
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::Xai, "x1"));
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::Anthropic, "a1"));
    const std::string before = read_file(key_file());
    EXPECT_EQ(before, R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YTE=","xai":"eDE="}})");

    // A refused create or replace must leave the file byte for byte as it was, hence the
    // comparison with the snapshot after each.
    EXPECT_EQ(file_.create_api_key_ciphertext(ProviderId::Xai, "x2").error(),
              error(ProviderId::Xai, ApiKeyStorageErrorCode::AlreadyStored));
    EXPECT_EQ(read_file(key_file()), before);
    EXPECT_EQ(file_.replace_api_key_ciphertext(ProviderId::OpenAi, "o1").error(),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::NotStored));
    EXPECT_EQ(read_file(key_file()), before);

    // Only the xai value may differ from the snapshot; the anthropic entry is carried over from
    // the file that was read.
    ASSERT_TRUE(file_.replace_api_key_ciphertext(ProviderId::Xai, "x3"));
    EXPECT_EQ(read_file(key_file()), R"({"version":1,"apiKeyCiphertextByProvider":{"anthropic":"YTE=","xai":"eDM="}})");
}

TEST_F(AtomicApiKeyFileTest, UnknownMembersAreReadAndDroppedByTheNextWrite)
{
    // A write serializes only what the parser kept: the xai entry survives the create for OpenAi,
    // while "note" is gone afterwards.
    existing_file(R"({ "note": "hand-edited", "version": 1, "apiKeyCiphertextByProvider": { "xai": "eDE=" } })");
    EXPECT_EQ(file_.read_api_key_ciphertext(ProviderId::Xai).value(), std::optional<std::string>("x1"));
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::OpenAi, "o1"));
    EXPECT_EQ(read_file(key_file()), R"({"version":1,"apiKeyCiphertextByProvider":{"openai":"bzE=","xai":"eDE="}})");
}

// Create and replace have to read the file before they can change it, so they fail with the same
// code as a plain read. This keeps a damaged file from being replaced by a fresh one holding a
// single entry.
TEST_F(AtomicApiKeyFileTest, DamagedFileFailsEveryOperationAndIsNeverOverwritten)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        ApiKeyStorageErrorCode code;
    };
    // The last case differs in its code: 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot
    // continue it, so the text counts as unreadable and not as corrupt JSON.
    const Case kCases[] = {
        {"not json", "{\"version\":", ApiKeyStorageErrorCode::FileCorrupt},
        {"truncated", R"({"version":1,"apiKeyCiphertextByProvider":{"xai":"eDE=")",
         ApiKeyStorageErrorCode::FileCorrupt},
        {"empty", "", ApiKeyStorageErrorCode::FileCorrupt},
        {"version 2", R"({"version":2,"apiKeyCiphertextByProvider":{}})", ApiKeyStorageErrorCode::FileCorrupt},
        {"empty value", R"({"version":1,"apiKeyCiphertextByProvider":{"xai":""}})",
         ApiKeyStorageErrorCode::FileCorrupt},
        {"other provider", R"({"version":1,"apiKeyCiphertextByProvider":{"mistral":"eDE="}})",
         ApiKeyStorageErrorCode::FileCorrupt},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"apiKeyCiphertextByProvider\":{\"xai\":\"eDE=\"}}",
         ApiKeyStorageErrorCode::FileCorrupt},
        {"not utf-8", "{\"version\":1,\"apiKeyCiphertextByProvider\":{},\"x\":\"\xc3\x28\"}",
         ApiKeyStorageErrorCode::FileReadFailed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        existing_file(c.text);
        // Every provider is tried, including those without an entry in the damaged text, since the
        // damage concerns the file as a whole.
        for (ProviderId provider : kProviderIds) {
            EXPECT_EQ(file_.read_api_key_ciphertext(provider).error(), error(provider, c.code));
            EXPECT_EQ(file_.create_api_key_ciphertext(provider, "s").error(), error(provider, c.code));
            EXPECT_EQ(file_.replace_api_key_ciphertext(provider, "s").error(), error(provider, c.code));
        }
        EXPECT_EQ(read_file(key_file()), c.text);
        EXPECT_TRUE(other_entries(directory(), kApiKeyFileName).empty());
    }
}

TEST_F(AtomicApiKeyFileTest, TargetThatIsADirectoryFailsWithoutLeavingATemporary)
{
    // Puts a directory where the key file belongs. The create already fails while reading, as the
    // code FileReadFailed shows, so no temporary may be left beside it.
    fs::create_directories(key_file());
    EXPECT_EQ(file_.create_api_key_ciphertext(ProviderId::Anthropic, "s").error(),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::FileReadFailed));
    EXPECT_TRUE(other_entries(directory(), kApiKeyFileName).empty());
}

TEST_F(AtomicApiKeyFileTest, DirectoryThatIsAFileFailsToRead)
{
    // Here a plain file takes the place of the parent directory. That must not pass for a missing
    // key file, which would read as empty and let the create go on to writing.
    fs::create_directories(directory().parent_path());
    write_file(directory(), "not a directory");
    EXPECT_EQ(file_.create_api_key_ciphertext(ProviderId::Anthropic, "s").error(),
              error(ProviderId::Anthropic, ApiKeyStorageErrorCode::FileReadFailed));
    EXPECT_EQ(read_file(directory()), "not a directory");
}

TEST_F(AtomicApiKeyFileTest, FailedWriteKeepsTheOldFileAndRemovesTheTemporary)
{
    struct Case {
        std::string_view name;
        int write_error;
        int sync_error;
        int rename_error;
        ApiKeyStorageErrorCode code;
    };
    // Each row makes one step fail with an errno value, and 0 lets that step succeed. EACCES and
    // EPERM come out as FileAccessDenied whichever step returned them, the other errors as
    // FileUpdateFailed.
    constexpr Case kCases[] = {
        {"write", ENOSPC, 0, 0, ApiKeyStorageErrorCode::FileUpdateFailed},
        {"sync", 0, EIO, 0, ApiKeyStorageErrorCode::FileUpdateFailed},
        {"rename", 0, 0, EXDEV, ApiKeyStorageErrorCode::FileUpdateFailed},
        {"write refused", EACCES, 0, 0, ApiKeyStorageErrorCode::FileAccessDenied},
        {"rename refused", 0, 0, EPERM, ApiKeyStorageErrorCode::FileAccessDenied},
    };
    // Gives the replace below an entry to work on; without one it would stop at NotStored and
    // never reach the failing write.
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::Anthropic, "a1"));
    const std::string before = read_file(key_file());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> temporaries;
        auto calls = JsonAtomicApiKeyFile::WriteCalls::system();
        // The real calls are kept aside before the members are overwritten, because the
        // replacements still forward to them.
        auto real_write = calls.write;
        auto real_rename = calls.rename;
        calls.write = [&](int fd, std::string_view bytes) {
            // Half the bytes reach the temporary before the failure, as on a full disk.
            core::discard(real_write(fd, bytes.substr(0, bytes.size() / 2)));
            // Looks into the directory in the middle of a write, the moment at which the temporary
            // must exist.
            for (const auto& name : other_entries(directory(), kApiKeyFileName))
                temporaries.push_back(directory() / name);
            // In the sync and rename rows the rest follows, so the temporary is complete when the
            // later step fails: of 101 bytes, 50 go out first and 51 here.
            return c.write_error != 0 ? c.write_error : real_write(fd, bytes.substr(bytes.size() / 2));
        };
        // Only reports a result; no row needs a real sync.
        calls.sync = [&](int) { return c.sync_error; };
        calls.rename = [&](const fs::path& from, const fs::path& to) {
            return c.rename_error != 0 ? c.rename_error : real_rename(from, to);
        };
        JsonAtomicApiKeyFile failing(key_file(), nullptr, calls);
        EXPECT_EQ(failing.create_api_key_ciphertext(ProviderId::OpenAi, "o1").error(),
                  error(ProviderId::OpenAi, c.code));
        EXPECT_EQ(failing.replace_api_key_ciphertext(ProviderId::Anthropic, "a2").error(),
                  error(ProviderId::Anthropic, c.code));
        // Guards the emptiness check below, which would also pass if no temporary had ever been
        // made.
        ASSERT_FALSE(temporaries.empty()) << "the temporary existed while it was written";
        EXPECT_EQ(read_file(key_file()), before);
        EXPECT_TRUE(other_entries(directory(), kApiKeyFileName).empty());
    }
}

TEST_F(AtomicApiKeyFileTest, AWriteThatAcceptsNoBytesFailsTheUpdateAtOnce)
{
    ASSERT_TRUE(file_.create_api_key_ciphertext(ProviderId::Anthropic, "a1"));
    const std::string before = read_file(key_file());
    // The counter is shared state outside the fixture, so it is reset before use.
    test_support::stalled_write_calls = 0;
    JsonAtomicApiKeyFile stalled(key_file(), nullptr,
                                 JsonAtomicApiKeyFile::WriteCalls::system(test_support::write_accepting_no_bytes));
    EXPECT_EQ(stalled.create_api_key_ciphertext(ProviderId::OpenAi, "o1").error(),
              error(ProviderId::OpenAi, ApiKeyStorageErrorCode::FileUpdateFailed));
    // One call and no more: a write that makes no progress has to end the update, where a loop
    // retrying until all bytes are out would never finish.
    EXPECT_EQ(test_support::stalled_write_calls, 1);
    EXPECT_EQ(read_file(key_file()), before);
    EXPECT_TRUE(other_entries(directory(), kApiKeyFileName).empty());
}

TEST_F(AtomicApiKeyFileTest, TemporarySitsBesideTheFileWithAUuidName)
{
    const auto temporary = JsonAtomicApiKeyFile::temporary_path(key_file());
    // The temporary shares the target's directory, which keeps the rename within one file system;
    // across two, rename fails with EXDEV.
    EXPECT_EQ(temporary.parent_path(), directory());
    const std::string name = temporary.filename().string();
    const std::string_view prefix = "provider-api-keys.com.talvaro.json.";
    // Has to hold before the substr below, whose length would wrap around for a name shorter than
    // prefix and suffix together.
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    // The 4 is the length of ".tmp".
    const std::string uuid = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    // The 36 characters are 32 hex digits and 4 hyphens in groups of 8, 4, 4, 4 and 12, which puts
    // the hyphens at 8, 13, 18 and 23. Upper-case digits are refused.
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(uuid[i], '-') << uuid;
        else
            EXPECT_NE(std::string_view("0123456789abcdef").find(uuid[i]), std::string_view::npos) << uuid;
    }
    EXPECT_EQ(uuid[14], '4') << "version 4: " << uuid;
    // The first digit of the fourth group carries the variant in its top two bits, which must be
    // 10; that leaves binary 1000 to 1011, so 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << "RFC 4122 variant: " << uuid;
    EXPECT_NE(temporary, JsonAtomicApiKeyFile::temporary_path(key_file()));
}

TEST_F(AtomicApiKeyFileTest, ConcurrentCreatesForOneProviderStoreOne)
{
    constexpr int kWriters = 8;
    // Sized in advance, so each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<core::Result<void, ApiKeyStorageError>> results(kWriters);
    {
        // The inner scope matters: each jthread joins when the vector is destroyed, so the results
        // are complete before they are read.
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, i] {
                results[i] = file_.create_api_key_ciphertext(ProviderId::Xai, "sealed-" + std::to_string(i));
            });
    }
    int stored = 0;
    for (const auto& result : results) {
        if (result)
            ++stored;
        else
            EXPECT_EQ(result.error(), error(ProviderId::Xai, ApiKeyStorageErrorCode::AlreadyStored));
    }
    EXPECT_EQ(stored, 1);
    // Any of the eight may win, so only the common prefix is checked.
    EXPECT_TRUE(file_.read_api_key_ciphertext(ProviderId::Xai).value()->starts_with("sealed-"));
}

// Guards against lost updates: if two creates could read the same old file, each would write back
// only its own addition and the later rename would drop the other entry.
TEST_F(AtomicApiKeyFileTest, ConcurrentCreatesForAllProvidersKeepEveryEntry)
{
    {
        std::vector<std::jthread> writers;
        for (ProviderId provider : kProviderIds)
            writers.emplace_back([&, provider] {
                EXPECT_TRUE(file_.create_api_key_ciphertext(provider, std::string(provider_text(provider))));
            });
    }
    for (ProviderId provider : kProviderIds)
        EXPECT_EQ(file_.read_api_key_ciphertext(provider).value(), std::optional<std::string>(provider_text(provider)));
}

}  // namespace
}  // namespace talvaro::api_key_storage
