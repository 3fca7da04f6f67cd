#include "agent_runtimes/host_tools/protected_paths.hpp"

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
