/*
 * Exercises the file-backed store on real files in a temporary directory: a full round trip with
 * its file modes, then a damaged file, a symbolic link, and a FIFO or device in place of
 * "secrets.json". The error kinds carry the point: NotFound means the entry is absent, while
 * Failed means the file itself could not be used, and a store that mixed them up would pass off a
 * broken file as an empty one.
 */
#include "platform/secret_store/file_secret_store.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace talvaro::platform {
namespace {

namespace fs = std::filesystem;
using test_support::file_mode;

class FileSecretStoreTest : public ::testing::Test {
protected:
    test_support::TempDir dir_{"talvaro-file-secrets"};
    // Built from dir_, so it must stay declared after it.
    const fs::path root_ = dir_.path();
};

TEST_F(FileSecretStoreTest, SetGetReplaceDeleteWithPrivateModes)
{
    // Neither "secrets" nor "nested" exists yet: a read before the first write is NotFound, not
    // Failed.
    FileSecretStore store(root_ / "secrets" / "nested");
    EXPECT_EQ(store.get_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);

    ASSERT_TRUE(store.set_secret("svc", "acct", "one"));
    ASSERT_TRUE(store.set_secret("svc", "other", "two"));
    // Replaces "one" under the same key; "other" shares the file and must come through the
    // rewrite.
    ASSERT_TRUE(store.set_secret("svc", "acct", "three"));
    EXPECT_EQ(store.get_secret("svc", "acct")->view(), "three");
    EXPECT_EQ(store.get_secret("svc", "other")->view(), "two");
    EXPECT_EQ(file_mode(root_ / "secrets" / "nested"), 0700u);
    EXPECT_EQ(file_mode(store.file_path()), 0600u);

    ASSERT_TRUE(store.delete_secret("svc", "acct"));
    EXPECT_EQ(store.get_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);
    EXPECT_EQ(store.delete_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);
    // A new store object has only the disk to read from, so this shows that the delete was written
    // out and spared the other account.
    EXPECT_EQ(FileSecretStore(root_ / "secrets" / "nested").get_secret("svc", "other")->view(), "two");

    // Any other name here would be a working file that one of the writes left behind.
    for (const auto& entry : fs::directory_iterator(root_ / "secrets" / "nested"))
        EXPECT_EQ(entry.path().filename(), "secrets.json");
}

TEST_F(FileSecretStoreTest, DamagedFileFailsWithoutLosingIt)
{
    FileSecretStore store(root_);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the store looks.
    std::ofstream(store.file_path()) << "{not json";
    auto got = store.get_secret("svc", "acct");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Failed);
    // Writing a fresh file with just this entry would succeed, but would wipe out whatever could
    // still be rescued from the damaged one.
    EXPECT_FALSE(store.set_secret("svc", "acct", "secret"));
    EXPECT_EQ(test_support::read_file(store.file_path()), "{not json");
}

TEST_F(FileSecretStoreTest, SymbolicLinkInPlaceOfTheFileIsRefused)
{
    // The target is well-formed and holds the very entry asked for, so a store that followed the
    // link would return "planted" instead of failing.
    std::ofstream(root_ / "elsewhere.json") << R"({"svc":{"acct":"planted"}})";
    fs::create_symlink(root_ / "elsewhere.json", root_ / "secrets.json");
    auto got = FileSecretStore(root_).get_secret("svc", "acct");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Failed);
}

// A FIFO would block a reader until some writer came; a link to a device would be read forever.
// The store is asked in a child that a timer ends, so a read that waits fails the test.
TEST_F(FileSecretStoreTest, FifoOrDeviceInPlaceOfTheFileIsRefusedWithoutBlocking)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case kCases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removes the link itself, not the device it points to; in the first round there is
        // nothing to remove, which is no error.
        fs::remove(root_ / "secrets.json");
        c.make(root_ / "secrets.json");
        const auto child = test_support::run_in_child([this] {
            ::alarm(5);
            FileSecretStore store(root_);
            const bool refused = store.get_secret("svc", "acct").error().kind == SecretStoreErrorKind::Failed &&
                !store.set_secret("svc", "acct", "secret");
            // The exit status is all that the parent checks, so both refusals are folded into it.
            return refused ? 0 : 1;
        });
        EXPECT_TRUE(child.exited_with(0)) << "status " << child.status;
        // Looks at the entry without following a link: a regular file here would mean that
        // set_secret had replaced it.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(root_ / "secrets.json"))) << "left as it was";
    }
}

}  // namespace
}  // namespace talvaro::platform
