#include "agent_runtimes/host_tools/detail/protected_paths.hpp"
#include "agent_runtimes/host_tools/detail/tool_grants.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvaro::agent_runtimes::protected_paths_test {
namespace {

namespace fs = std::filesystem;

const fs::path kHome = "/home/ada";
const fs::path kData = "/home/ada/.local/share/com.talvaro";

TEST(ProtectedPaths, ListsThePrivateFoldersAndCredentialsWithTheDataDirectoryLast)
{
    const ProtectedPaths paths(kHome, kData);
    EXPECT_EQ(paths.home(), kHome);
    EXPECT_EQ(paths.library(), kHome / "Library");
    std::vector<fs::path> expected;
    for (const char* entry : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Videos", "Music",
                              "Library/Mobile Documents", ".ssh", ".aws", ".gnupg", ".npmrc", ".netrc", ".pypirc",
                              ".config/gh", ".config/gcloud", ".docker/config.json", ".kube", ".azure"})
        expected.push_back(kHome / entry);
    expected.push_back(kData);
    EXPECT_EQ(paths.protected_paths(), expected);
}

TEST(ProtectedPaths, AlsoProtectWhatALinkedEntryLeadsToButNeverTheHomeOrAbove)
{
    test_support::TempDir dir;
    const auto root = fs::canonical(dir.path());
    const auto home = root / "home";
    const auto data = home / ".local/share/com.talvaro";
    fs::create_directories(root / "dotfiles/aws");
    fs::create_directories(root / "dotfiles/kube");
    fs::create_directories(data);
    fs::create_directory_symlink(root / "dotfiles/aws", home / ".aws");
    fs::create_directory_symlink(root / "dotfiles/kube", home / ".kube");
    fs::create_directory_symlink(home, home / ".ssh");
    fs::create_directory_symlink(root, home / ".gnupg");
    fs::create_directory_symlink("/", home / ".azure");
    fs::create_directory_symlink(root / "missing", home / ".netrc");
    const ProtectedPaths paths(home, data);
    const auto& listed = paths.protected_paths();
    ASSERT_EQ(listed.size(), 22U);
    EXPECT_EQ(listed[19], data);
    EXPECT_EQ(listed[20], root / "dotfiles/aws");
    EXPECT_EQ(listed[21], root / "dotfiles/kube");
    EXPECT_FALSE(paths.permits(root / "dotfiles/aws/credentials"));
    EXPECT_FALSE(paths.permits(root / "dotfiles/kube"));
    EXPECT_TRUE(paths.permits(root / "dotfiles"));
    EXPECT_TRUE(paths.permits(root / "elsewhere"));

    // A tool folder that holds the target under its own name has it cut out.
    fs::create_directories(root / "dotfiles/bin");
    fs::create_directories(root / "dotfiles/lib");
    const auto grants = host_tool_grants({root / "dotfiles/bin"}, home, paths);
    EXPECT_EQ(grants, (std::vector<fs::path>{root / "dotfiles/bin", root / "dotfiles/lib"}));
}

TEST(ProtectedPaths, PermitsByTable)
{
    const ProtectedPaths paths(kHome, kData);
    struct Case {
        fs::path path;
        bool permits;
        bool permits_prefix;
    };
    const Case cases[] = {
        {"/", false, false},
        {"/home", false, false},
        {kHome, false, false},
        {kHome.string() + "/", false, false},
        {kHome / "Library", false, false},
        {kHome / "Library/Caches", true, true},
        {kHome / "Library/Mobile Documents/file.txt", false, false},
        {kHome / ".config", false, false},
        {kHome / ".config/git", true, true},
        {kHome / ".config/gh/hosts.yml", false, false},
        {kHome / ".local/share", false, false},
        {kHome / ".local/share/mise", true, true},
        {kData / "talvaro.sqlite", false, false},
        {kHome / "Videos/clip.mp4", false, false},
        {kHome / "Movies", false, false},
        {kHome / ".ssh/id_ed25519", false, false},
        {kHome / ".docker/config.json", false, false},
        {kHome / ".docker/cli-plugins", true, true},
        {kHome / ".cargo", true, false},
        {kHome / ".cargo/bin", true, true},
        {kHome / "Desktopper", true, false},
        {"/opt/homebrew", true, true},
        {"/usr/local/bin", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(paths.permits(c.path), c.permits);
        EXPECT_EQ(paths.permits_prefix(c.path), c.permits_prefix);
    }
}

TEST(ProtectedPaths, CredentialNamesAreFoundCaselessly)
{
    struct Case {
        std::string name;
        bool credential;
    };
    const Case cases[] = {
        {"AWS_Credentials.json", true}, {"my-Secrets", true}, {"client_secret", true}, {"secure", false},
        {"credential", false},          {"SECRET\xff", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_credential_name(c.name), c.credential);
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::protected_paths_test
