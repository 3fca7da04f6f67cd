/*
 * Runs the Node.js installer against a local HTTP server and temporary directories, with shell
 * scripts in place of the real executable. The install tests serve an archive and a checksum list,
 * run the install, then check the result, the progress points and what is left on disk. The
 * detection tests skip the download: they write bin/node themselves and look at how the version
 * probe judges it. Each test gets a fresh fixture object, so directories, server and recorded
 * progress are not shared between tests.
 */
#include "agent_installation/installer/node_runtime.hpp"
#include "agent_installation/installer/strategies/node_strategy.hpp"
#include "installer_fixture.hpp"
#include "registry_fixture.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::directory_entry;
using testing::file_entry;
using testing::make_tar_gz;
using testing::sha256_of;
using testing::symlink_entry;
using testing::TestHttpServer;

constexpr std::string_view kArchiveName = "node-v22.23.4-linux-x64.tar.gz";
constexpr std::string_view kReleasePath = "/dist/v22.23.4/";

// A stand-in for the Node.js archive: bin/node is a script that answers --version with `answer`.
std::string fake_node_archive(std::string_view node_script)
{
    const std::string top = "node-v22.23.4-linux-x64/";
    // bin/node is packed without execute bits on purpose, so a runnable result shows that the
    // installer sets them itself. The npm link is relative and must come out of the archive
    // unchanged.
    return make_tar_gz({directory_entry(top), file_entry(top + "bin/node", std::string(node_script), 0644),
                        file_entry(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm", 0644),
                        symlink_entry(top + "bin/npm", "../lib/node_modules/npm/bin/npm-cli.js")});
}

// Ignores its arguments and prints the expected version for any call, which is enough for the
// version probe.
constexpr std::string_view kRightNode = "#!/bin/sh\necho v22.23.4\n";

class NodeStrategyTest : public ::testing::Test {
protected:
    NodeRuntimeSettings settings() const
    {
        NodeRuntimeSettings s;
        s.cpu_word = "x64";
        s.distribution_base = server_.base_url() + "/dist";
        s.runtime_directory = dir_.path() / "agents" / "node";
        s.version_probe_timeout = std::chrono::seconds(5);
        return s;
    }
    void serve_release(const std::string& archive, const std::string& listed_digest)
    {
        // The list opens with a line for another platform and ends the right line with a carriage
        // return, so a lookup that takes the first line or keeps the line ending would fail.
        server_.serve(std::string(kReleasePath) + std::string(kArchiveName), archive);
        server_.serve(std::string(kReleasePath) + "SHASUMS256.txt",
                      "0000  node-v22.23.4-darwin-arm64.tar.gz\n" + listed_digest + "  " + std::string(kArchiveName) +
                          "\r\n");
    }

    test_support::TempDir dir_;
    TestHttpServer server_;
    testing::ProgressRecorder progress_;
};

TEST_F(NodeStrategyTest, InstallsReportsEveryProgressPointAndIsThenDetected)
{
    const auto archive = fake_node_archive(kRightNode);
    // The digest is listed in upper case while sha256_of gives lower case, so the install succeeds
    // only if the comparison ignores case.
    std::string upper = sha256_of(archive);
    // The lambda takes an unsigned char because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    serve_release(archive, upper);
    const NodeRuntimeInstaller runtime(settings());
    // Detection before the install must find nothing; otherwise the detection at the end would
    // prove nothing about the install.
    EXPECT_FALSE(runtime.detect().has_value());

    const auto result = runtime.install(progress_.options());
    ASSERT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
    const auto node = settings().runtime_directory / "bin" / "node";
    EXPECT_EQ(result.installed_path, node.string());
    EXPECT_EQ(progress_.points(), (std::vector<int>{5, 15, 50, 70, 90, 100}));
    // The archive entry had mode 0644, so 0755 here comes from the installer.
    EXPECT_EQ(test_support::file_mode(node), 0755u);
    EXPECT_FALSE(fs::exists(settings().runtime_directory / kArchiveName));
    EXPECT_EQ(fs::read_symlink(settings().runtime_directory / "bin" / "npm"), "../lib/node_modules/npm/bin/npm-cli.js");
    EXPECT_EQ(runtime.detect(), node.string());
    EXPECT_EQ(managed_runtime_paths(dir_.path(), settings()).node_executable_override, node);
}

TEST_F(NodeStrategyTest, ReportsNothingWithoutOptions)
{
    const auto archive = fake_node_archive(kRightNode);
    serve_release(archive, sha256_of(archive));
    // Without options there is no progress callback to call, and the install must still run to its
    // end.
    const auto result = NodeRuntimeInstaller(settings()).install(std::nullopt);
    EXPECT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
}

TEST_F(NodeStrategyTest, RemovesTheArchiveOnAChecksumMismatch)
{
    // Sixty-four letters have the length of a real SHA-256 digest, so the line is found and it is
    // the comparison that fails.
    serve_release(fake_node_archive(kRightNode), std::string(64, 'a'));
    const auto result = NodeRuntimeInstaller(settings()).install(progress_.options());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_EQ(result.error, "Checksum mismatch for node-v22.23.4-linux-x64.tar.gz");
    EXPECT_FALSE(result.installed_path.has_value());
    EXPECT_FALSE(fs::exists(settings().runtime_directory / kArchiveName));
    EXPECT_FALSE(fs::exists(settings().runtime_directory / "bin"));
    // The points stop at 50, while a full install goes on to 70, 90 and 100. The missing bin
    // directory shows that nothing was unpacked before the checksum was compared.
    EXPECT_EQ(progress_.points(), (std::vector<int>{5, 15, 50}));
}

TEST_F(NodeStrategyTest, FailsEachStepWithItsOwnText)
{
    struct Case {
        std::string_view label;
        std::string_view node_script;
        std::string_view checksum_list;  // empty: the right line
        int checksum_status;
        bool serve_archive;
        std::string_view error;
    };
    // The rows follow the order of the steps. An error page for the checksum list is reported as a
    // missing checksum, not as a failed download. The file name counts only as the second word of
    // its line, so "DIGEST x name" does not match. The probe wants the exact text with its v and
    // also a zero exit status: the last script prints the right version but ends with 3 and is
    // refused.
    constexpr Case kCases[] = {
        {"missing archive", kRightNode, "", 200, false, "Download failed: 404 Not Found"},
        {"error page", kRightNode, "<html>Not Found</html>", 404, true,
         "Checksum not found for node-v22.23.4-linux-x64.tar.gz"},
        {"name as third word", kRightNode, "DIGEST x node-v22.23.4-linux-x64.tar.gz\n", 200, true,
         "Checksum not found for node-v22.23.4-linux-x64.tar.gz"},
        {"wrong version", "#!/bin/sh\necho v20.0.0\n", "", 200, true, "Expected Node.js 22.23.4"},
        {"no v prefix", "#!/bin/sh\necho 22.23.4\n", "", 200, true, "Expected Node.js 22.23.4"},
        {"failing status", "#!/bin/sh\necho v22.23.4\nexit 3\n", "", 200, true, "Expected Node.js 22.23.4"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case has its own server and directory, so an archive or runtime from an earlier row
        // cannot make a later one pass or fail.
        TestHttpServer server;
        test_support::TempDir dir;
        auto s = settings();
        s.distribution_base = server.base_url() + "/dist";
        s.runtime_directory = dir.path() / "node";
        const auto archive = fake_node_archive(c.node_script);
        if (c.serve_archive)
            server.serve(std::string(kReleasePath) + std::string(kArchiveName), archive);
        // The right line needs the digest of this row's archive, which differs with the script
        // inside, so it is worked out here and not in the table.
        const std::string list = c.checksum_list.empty() ? sha256_of(archive) + "  " + std::string(kArchiveName) + "\n"
                                                         : std::string(c.checksum_list);
        server.serve(std::string(kReleasePath) + "SHASUMS256.txt", list, c.checksum_status);
        const auto result = NodeRuntimeInstaller(s).install(std::nullopt);
        EXPECT_EQ(result.state, InstallState::Failed);
        EXPECT_EQ(result.error.value_or(""), c.error);
    }
}

TEST(NodeChecksumList, TakesTheFirstWordOfTheLineNamingTheFile)
{
    // "abc" belongs to another file and "short" has no second word, so both lines are passed over.
    // The third line matches despite its extra word and carriage return, and wins over the later
    // "xyz" line. The digest keeps its case, and the file name is matched with case.
    constexpr std::string_view kList = "abc  other.tar.gz\nshort\nDEF  node.tar.gz  extra\r\nxyz  node.tar.gz\n";
    EXPECT_EQ(node_strategy::checksum_for(kList, "node.tar.gz"), "DEF");
    EXPECT_EQ(node_strategy::checksum_for(kList, "NODE.tar.gz"), std::nullopt);
    EXPECT_EQ(node_strategy::checksum_for("", "node.tar.gz"), std::nullopt);
}

class NodeDetection : public ::testing::Test {
protected:
    NodeRuntimeSettings settings() const
    {
        NodeRuntimeSettings s;
        s.runtime_directory = dir_.path();
        // Short enough that the hung executable ends quickly, with room for a small shell script
        // to answer.
        s.version_probe_timeout = std::chrono::milliseconds(500);
        return s;
    }
    void write_node(std::string_view script, mode_t mode)
    {
        fs::create_directories(dir_.path() / "bin");
        test_support::write_file(dir_.path() / "bin" / "node", script);
        ::chmod((dir_.path() / "bin" / "node").c_str(), mode);
    }
    test_support::TempDir dir_;
};

TEST_F(NodeDetection, RecognisesTheRuntimeByItsVersion)
{
    write_node("#!/bin/sh\nprintf 'v22.23.4\\n'\n", 0755);
    EXPECT_EQ(NodeStrategy(settings()).detect(), (dir_.path() / "bin" / "node").string());
}

TEST_F(NodeDetection, AnExecutableWithoutExecuteBitsIsAbsent)
{
    // The script would print the right version, so only the missing execute bits can make
    // detection fail.
    write_node(kRightNode, 0644);
    EXPECT_FALSE(NodeStrategy(settings()).detect().has_value());
}

TEST_F(NodeDetection, AHungExecutableIsKilledAtTheTimeLimit)
{
    // The shell writes its process id beside itself and then becomes sleep through exec, which
    // keeps that id. The id in the file is therefore that of the very process the probe has to
    // kill.
    write_node("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n", 0755);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(NodeStrategy(settings()).detect().has_value());
    // Five seconds lies well between the 500 ms limit and the 30 seconds of sleep, so a slow
    // machine passes but a probe that waits for the script does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto pid = std::stoi(test_support::read_file(dir_.path() / "bin" / "pid"));
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child still
    // exists until its parent has waited for it, so this checks the reaping too, with some time
    // allowed for it.
    EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace talvaro::agent_installation
