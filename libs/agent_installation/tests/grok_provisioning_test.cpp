/*
 * Runs the Grok installer against a local HTTP server and a temporary product directory, with
 * shell scripts in place of the real executable. The settings carry the platform words, the
 * download address and the pinned digest; a strategy built from them looks up the digest,
 * downloads the artifact, compares the checksum and puts the result in place. The tests end this
 * path at different points and compare the error text, the progress points and the files left on
 * disk. Other tests call the provisioning functions directly, to check one step without an
 * installation.
 */
#include "agent_installation/installer/strategies/detail/grok_strategy.hpp"
#include "agent_installation/installer/strategies/grok_binary_provisioning.hpp"
#include "installer_fixture.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::sha256_of;
using testing::TestHttpServer;

constexpr std::string_view kArtifact = "grok-1.0.77-linux-x86_64";
constexpr std::string_view kArtifactPath = "/cli/grok-1.0.77-linux-x86_64";

// A stand-in executable: a script that prints `output` for --version and exits with `code`;
// it leaves a mark beside itself whenever it runs.
std::string grok_script(std::string_view output, int code = 0)
{
    // The touch comes before the echo and the exit, so even a script that ends with a failure
    // leaves its mark. For an executable named grok the mark is grok.ran in the same directory,
    // and its absence proves that the script was not started.
    return "#!/bin/sh\ntouch \"$0.ran\"\necho '" + std::string(output) + "'\nexit " + std::to_string(code) + "\n";
}

class GrokProvisioningTest : public ::testing::Test {
protected:
    GrokProvisioningSettings settings(std::optional<std::string> digest) const
    {
        GrokProvisioningSettings s;
        s.os_word = "linux";
        s.cpu_word = "x86_64";
        s.download_base = server_.base_url() + "/cli";
        s.version_probe_timeout = std::chrono::seconds(5);
        // With a digest, the manifest is replaced by one whose single pin matches the two platform
        // words above. Without one, the default manifest stays, which has no digest for this
        // platform.
        if (digest)
            s.manifest = domain::GrokArtifactManifest({{"linux", "x86_64", *digest}});
        return s;
    }
    GrokStrategy strategy(std::optional<std::string> digest) const
    {
        // Each call builds a new strategy over the same directory and server, so a test can change
        // the digest between two calls while the files stay as they are.
        return GrokStrategy(product_directory(), settings(std::move(digest)));
    }
    fs::path product_directory() const { return dir_.path() / "agents" / "grok-build"; }
    fs::path executable() const { return product_directory() / "grok"; }
    std::size_t entries_in_product_directory() const
    {
        // The iterator throws if the directory does not exist. A count of 0 after a failed
        // installation therefore also shows that the directory itself had been created.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(product_directory()), fs::directory_iterator()));
    }

    test_support::TempDir dir_;
    TestHttpServer server_;
    testing::ProgressRecorder progress_;
};

TEST_F(GrokProvisioningTest, InstallsTheCheckedExecutableAndDetectsIt)
{
    const std::string body = grok_script("grok 1.0.77");
    server_.serve(std::string(kArtifactPath), body);
    // The digest is taken from the very bytes being served, so the checksum comparison succeeds.
    const auto installer = strategy(sha256_of(body));
    const auto result = installer.install(progress_.options());
    ASSERT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
    EXPECT_EQ(result.installed_path, executable().string());
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 30, 70, 90, 100}));
    EXPECT_EQ(test_support::file_mode(executable()), 0755u);
    // The download goes to a name of its own beside the executable, and that name must not outlive
    // the installation.
    EXPECT_FALSE(fs::exists(product_directory() / "grok.download"));
    EXPECT_EQ(installer.detect(), executable().string());
    // The list is read after detect(), so a single request also shows that detection downloads
    // nothing.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{std::string(kArtifactPath)}));
}

TEST_F(GrokProvisioningTest, ADownloadWithAnotherDigestIsRemovedAndAnEarlierExecutableStays)
{
    fs::create_directories(product_directory());
    test_support::write_file(executable(), "earlier");
    server_.serve(std::string(kArtifactPath), grok_script("grok 1.0.77"));

    // Sixty-four times "a" is a well-formed SHA-256 digest that does not belong to the script. The
    // manifest lookup accepts it, and the failure comes from comparing the downloaded bytes.
    const auto result = strategy(std::string(64, 'a')).install(progress_.options());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_EQ(result.error, "Checksum mismatch for " + std::string(kArtifact));
    EXPECT_FALSE(result.installed_path.has_value());
    EXPECT_EQ(test_support::read_file(executable()), "earlier");
    // The one entry is the earlier executable; a download left behind would make it two.
    EXPECT_EQ(entries_in_product_directory(), 1u);
    // A mismatch ends the run between 30 and 70, so point 70 is not reported until the digest has
    // been accepted.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 30}));
}

TEST_F(GrokProvisioningTest, A404EndsTheInstallationWithTheStatusAndWritesNothing)
{
    server_.serve(std::string(kArtifactPath), "no such file", 404);
    const auto result = strategy(std::string(64, 'a')).install(progress_.options());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_EQ(result.error, "Download failed: 404 Not Found");
    EXPECT_EQ(entries_in_product_directory(), 0u);
}

TEST_F(GrokProvisioningTest, AnUnpinnedPlatformFailsWithTheManifestsTextWithoutAnyRequest)
{
    // The artifact is available on the server, so the empty request list below shows that the
    // refusal came before the download, not that there was nothing to fetch.
    server_.serve(std::string(kArtifactPath), grok_script("grok 1.0.77"));
    auto compiled_in = settings(std::nullopt);  // the program's own manifest pins nothing yet
    const auto expected = domain::grok_artifact_sha256("linux", "x86_64");
    // The test depends on this platform having no digest in the compiled-in manifest. Once one is
    // pinned, it stops here instead of failing further down for a less obvious reason.
    ASSERT_FALSE(expected.has_value());

    const auto result = GrokStrategy(product_directory(), compiled_in).install(progress_.options());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_EQ(result.error, expected.error().display());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(executable()));
    // Point 10 is reported before the digest is looked up, and 30 only after the lookup has
    // succeeded.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10}));

    // A platform the manifest does not know is refused the same way.
    GrokProvisioningSettings unknown = settings(std::nullopt);
    unknown.manifest = domain::GrokArtifactManifest({{"linux", "aarch64", sha256_of("x")}});
    EXPECT_FALSE(GrokStrategy(product_directory(), unknown).install(progress_.options()).installed_path);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GrokProvisioningTest, AnUnusableDigestKeepsTheManifestsRefusal)
{
    struct Case {
        const char* name;
        std::optional<std::vector<domain::GrokArtifactPin>> pins;  // none: the compiled-in manifest
        domain::GrokArtifactError::Kind kind;
    };
    // The last case has the right length of 64, but G is not a hexadecimal digit, so the length
    // alone does not make a digest.
    const Case cases[] = {
        {"compiled in", std::nullopt, domain::GrokArtifactError::Kind::NotPinned},
        {"unknown platform", std::vector<domain::GrokArtifactPin>{{"linux", "aarch64", sha256_of("x")}},
         domain::GrokArtifactError::Kind::UnknownPlatform},
        {"not pinned", std::vector<domain::GrokArtifactPin>{{"linux", "x86_64", std::nullopt}},
         domain::GrokArtifactError::Kind::NotPinned},
        {"not a digest", std::vector<domain::GrokArtifactPin>{{"linux", "x86_64", std::string(64, 'G')}},
         domain::GrokArtifactError::Kind::InvalidDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pinned = settings(std::nullopt);
        if (c.pins)
            pinned.manifest = domain::GrokArtifactManifest(*c.pins);
        const auto digest = grok_binary_provisioning::expected_sha256(pinned);
        ASSERT_FALSE(digest.has_value());
        // The strategy's own kind is NotPinned in all four cases. The exact reason survives in the
        // nested artifact error, whose text is also what the outer error displays.
        EXPECT_EQ(digest.error().kind, GrokStrategyError::Kind::NotPinned);
        ASSERT_TRUE(digest.error().artifact.has_value());
        EXPECT_EQ(digest.error().artifact->kind, c.kind);
        EXPECT_EQ(digest.error().display(), digest.error().artifact->display());
    }
    // A failure of our own has no refusal of the manifest behind it.
    const auto made = grok_binary_provisioning::make_executable(dir_.path() / "missing");
    ASSERT_FALSE(made.has_value());
    EXPECT_FALSE(made.error().artifact.has_value());
}

TEST_F(GrokProvisioningTest, TheVersionIsTheSecondWordOfASuccessfulAnswer)
{
    struct Case {
        std::string_view output;
        int code;
        bool accepted;
    };
    // The first word and anything after the second are ignored, so "anything 1.0.77 (build abc)"
    // passes. A lone "1.0.77" has no second word and fails, and the right text with exit code 1
    // fails as well.
    const Case cases[] = {
        {"grok 1.0.77", 0, true},  {"anything 1.0.77 (build abc)", 0, true},
        {"grok 1.0.78", 0, false}, {"1.0.77", 0, false},
        {"grok 1.0.77", 1, false}, {"", 0, false},
    };
    fs::create_directories(product_directory());
    // This digest belongs to none of the scripts, yet some cases are accepted: the two functions
    // called below judge the program's answer and leave the digest to their callers.
    const auto s = settings(std::string(64, 'a'));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " / " + std::to_string(c.code));
        // The same path is rewritten for each case and then made executable, because a file
        // without that bit is refused earlier and with a different message.
        test_support::write_file(executable(), grok_script(c.output, c.code));
        ::chmod(executable().c_str(), 0755);
        EXPECT_EQ(grok_binary_provisioning::has_expected_version(s, executable()), c.accepted);
        const auto verified = grok_binary_provisioning::verify_installed_binary(s, executable());
        EXPECT_EQ(verified.has_value(), c.accepted);
        if (!c.accepted) {
            // One text covers a wrong version, a missing second word, a failing exit code and
            // empty output.
            EXPECT_EQ(verified.error().message, "Expected Grok Build 1.0.77");
        }
    }
}

TEST_F(GrokProvisioningTest, AFileWithoutAnExecuteBitIsNotStarted)
{
    fs::create_directories(product_directory());
    test_support::write_file(executable(), grok_script("grok 1.0.77"));
    ::chmod(executable().c_str(), 0644);
    // The script would give the right version, so the missing execute bit is the sole reason for
    // the refusal.
    const auto verified = grok_binary_provisioning::verify_installed_binary(settings(std::nullopt), executable());
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().message, "Not executable");
    EXPECT_FALSE(fs::exists(product_directory() / "grok.ran"));
}

TEST_F(GrokProvisioningTest, DetectionChecksTheDigestBeforeStartingAnything)
{
    const std::string right = grok_script("grok 1.0.77");
    // It prints the expected version as its second word, so the version check alone would accept
    // it; just the digest tells the two scripts apart.
    const std::string impostor = grok_script("impostor 1.0.77");
    fs::create_directories(product_directory());
    test_support::write_file(executable(), impostor);
    ::chmod(executable().c_str(), 0755);

    EXPECT_FALSE(strategy(sha256_of(right)).detect().has_value());
    // Without a pinned digest there is nothing to compare with, and the file counts as not
    // installed.
    EXPECT_FALSE(strategy(std::nullopt).detect().has_value());
    // This has to stand before the last detection, whose digest matches and which is therefore
    // free to start the script.
    EXPECT_FALSE(fs::exists(product_directory() / "grok.ran"));
    // The same file is detected once it is the pinned artifact.
    EXPECT_EQ(strategy(sha256_of(impostor)).detect(), executable().string());
}

TEST(GrokArtifactName, JoinsVersionSystemAndProcessor)
{
    GrokProvisioningSettings s;
    EXPECT_EQ(s.os_word, "linux");
    // The processor word comes from the default settings, so the expected name is built from it
    // and not written out.
    EXPECT_EQ(grok_binary_provisioning::artifact_name(s), "grok-1.0.77-linux-" + s.cpu_word);
    s.os_word = "windows";
    s.cpu_word = "x86_64";
    EXPECT_EQ(grok_binary_provisioning::artifact_name(s), "grok-1.0.77-windows-x86_64.exe");
    // An empty word marks an unsupported system. The message still says "linux", so its text is
    // not taken from this setting.
    s.os_word = "";
    auto unsupported = grok_binary_provisioning::provision_binary(s, "/nonexistent/grok", std::nullopt);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().message, "Unsupported OS: linux");
    s.os_word = "linux";
    s.cpu_word = "";
    unsupported = grok_binary_provisioning::provision_binary(s, "/nonexistent/grok", std::nullopt);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().kind, GrokStrategyError::Kind::UnsupportedProcessor);
    // Just the beginning is compared, which leaves open how the processor is named.
    EXPECT_TRUE(unsupported.error().message.starts_with("Unsupported arch: "));
}

}  // namespace
}  // namespace talvaro::agent_installation
