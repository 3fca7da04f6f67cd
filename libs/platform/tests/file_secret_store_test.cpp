#include "platform/secret_store/file_secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace talvaro::platform {
namespace {

namespace fs = std::filesystem;

class FileSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "talvaro-file-secrets.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static mode_t mode_of(const fs::path& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(FileSecretStoreTest, SetGetReplaceDeleteWithPrivateModes)
{
    FileSecretStore store(root_ / "secrets" / "nested");
    EXPECT_EQ(store.get_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);

    ASSERT_TRUE(store.set_secret("svc", "acct", "one"));
    ASSERT_TRUE(store.set_secret("svc", "other", "two"));
    ASSERT_TRUE(store.set_secret("svc", "acct", "three"));
    EXPECT_EQ(store.get_secret("svc", "acct")->view(), "three");
    EXPECT_EQ(store.get_secret("svc", "other")->view(), "two");
    EXPECT_EQ(mode_of(root_ / "secrets" / "nested"), 0700u);
    EXPECT_EQ(mode_of(store.file_path()), 0600u);

    ASSERT_TRUE(store.delete_secret("svc", "acct"));
    EXPECT_EQ(store.get_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);
    EXPECT_EQ(store.delete_secret("svc", "acct").error().kind, SecretStoreErrorKind::NotFound);
    EXPECT_EQ(FileSecretStore(root_ / "secrets" / "nested").get_secret("svc", "other")->view(), "two");

    for (const auto& entry : fs::directory_iterator(root_ / "secrets" / "nested"))
        EXPECT_EQ(entry.path().filename(), "secrets.json");
}

TEST_F(FileSecretStoreTest, DamagedFileFailsWithoutLosingIt)
{
    FileSecretStore store(root_);
    std::ofstream(store.file_path()) << "{not json";
    auto got = store.get_secret("svc", "acct");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Failed);
    EXPECT_FALSE(store.set_secret("svc", "acct", "secret"));
    std::ifstream in(store.file_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

TEST_F(FileSecretStoreTest, SymbolicLinkInPlaceOfTheFileIsRefused)
{
    std::ofstream(root_ / "elsewhere.json") << R"({"svc":{"acct":"planted"}})";
    fs::create_symlink(root_ / "elsewhere.json", root_ / "secrets.json");
    auto got = FileSecretStore(root_).get_secret("svc", "acct");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Failed);
}

}  // namespace
}  // namespace talvaro::platform
