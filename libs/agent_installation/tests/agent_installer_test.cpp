/*
 * Tests the installer for the Node runtime and the three agent products, with local HTTP servers
 * answering for the download sites and the npm registry. The fixture's settings point the
 * downloads at those servers and put the results under a temporary agents directory. Tests then
 * check the returned result, the files on disk, the progress points and the requests the servers
 * received. Detection tests write the package trees by hand and skip installation. The last tests
 * run two installations in parallel to check that the shared runtime is installed once and that
 * one product's installations take turns.
 */
#include "agent_installation/installer/agent_installer.hpp"
#include "agent_installation/installer/detail/installer_preflight.hpp"
#include "agent_installation/installer/strategies/detail/codex_package_layout.hpp"
#include "installer_fixture.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using domain::AgentProductName;
using testing::FakeRegistry;
using testing::file_entry;
using testing::fixture_digests;
using testing::TestHttpServer;

// The archive a linux-x64 installation asks for. The version occurs twice in the path, so both
// places change together when the pinned release moves.
constexpr std::string_view kNodeArchivePath = "/dist/v22.23.4/node-v22.23.4-linux-x64.tar.gz";

class AgentInstallerTest : public ::testing::Test {
protected:
    // The fixture does not create this directory, so its absence proves that an installer has
    // written nothing.
    fs::path agents() const { return dir_.path() / "agents"; }
    fs::path runtime_directory() const { return agents() / "node"; }

    NodeRuntimeSettings node_settings() const
    {
        NodeRuntimeSettings s;
        s.cpu_word = "x64";
        // The "/dist" added here is the first part of kNodeArchivePath; the two have to agree or
        // the server will not know the request.
        s.distribution_base = node_server_.base_url() + "/dist";
        s.runtime_directory = runtime_directory();
        s.version_probe_timeout = std::chrono::seconds(5);
        return s;
    }
    AgentInstallerSettings settings() const
    {
        AgentInstallerSettings s;
        s.agents_directory = agents();
        // With an address set, the runtime's npm is not needed to find the registry. The Codex
        // installation test resets it to cover the other way.
        s.registry_base_url = registry_.base_url();
        s.platform = {"linux", "x64"};
        s.codex_adapter = fixture_digests();
        // Grok has its own spelling of the platform: x86_64 where the npm packages say x64. The
        // words become part of the file name requested, as in grok-1.0.77-linux-x86_64.
        s.grok.os_word = "linux";
        s.grok.cpu_word = "x86_64";
        s.grok.download_base = grok_server_.base_url() + "/cli";
        s.grok.version_probe_timeout = std::chrono::seconds(5);
        // A test that lets the Grok download succeed has to replace this digest with that of the
        // body it serves, as the turn-taking test does.
        s.grok.manifest = domain::GrokArtifactManifest({{"linux", "x86_64", std::string(64, 'a')}});
        return s;
    }
    DefaultAgentInstaller installer() const
    {
        return DefaultAgentInstaller(std::make_shared<NodeRuntimeInstaller>(node_settings()), settings());
    }
    // Passing false leaves the shared recorder out, which the parallel test needs so that two
    // installations do not report into it at once.
    InstallOptions consenting(bool record_progress = true)
    {
        InstallOptions options = record_progress ? progress_.options() : InstallOptions{};
        options.consent = [] { return true; };
        return options;
    }
    // The JSON is joined without escaping, so names and versions must not contain quotes or
    // backslashes. A scoped name such as @openai/codex is fine.
    void write_package(const fs::path& directory, std::string_view name, std::string_view version)
    {
        fs::create_directories(directory);
        test_support::write_file(directory / "package.json",
                                 "{\"name\":\"" + std::string(name) + "\",\"version\":\"" + std::string(version) +
                                     "\"}");
    }
    // Writes a tree that detection accepts once the runtime is there. Only the SDK version can be
    // varied, so a test can break a single pin and leave the rest intact; 2.6.0 is the accepted
    // one.
    void write_claude_on_disk(std::string_view sdk_version = "2.6.0")
    {
        const auto modules = agents() / "claude" / "node_modules";
        write_package(modules / "@agentclientprotocol/claude-agent-acp", "@agentclientprotocol/claude-agent-acp",
                      "0.106.0");
        fs::create_directories(modules / "@agentclientprotocol/claude-agent-acp/dist");
        test_support::write_file(modules / "@agentclientprotocol/claude-agent-acp/dist/index.js", "// adapter");
        write_package(modules / "@agentclientprotocol/sdk", "@agentclientprotocol/sdk", sdk_version);
        write_package(modules / "@anthropic-ai/claude-agent-sdk", "@anthropic-ai/claude-agent-sdk", "0.3.322");
    }
    // The caller chooses the adapter's text: published, adjusted or foreign. The SDK here is 2.4.0
    // while Claude needs 2.6.0, which works because each product has its own node_modules.
    void write_codex_on_disk(const std::string& adapter)
    {
        const auto product = agents() / "codex";
        const auto modules = product / "node_modules";
        write_package(codex_package_layout::package_dir(product), "@agentclientprotocol/codex-acp", "2.6.0");
        fs::create_directories(codex_package_layout::codex_entry_path(product).parent_path());
        test_support::write_file(codex_package_layout::codex_entry_path(product), adapter);
        write_package(modules / "@agentclientprotocol/sdk", "@agentclientprotocol/sdk", "2.4.0");
        write_package(modules / "@openai/codex", "@openai/codex", "0.166.0");
        // Detection also requires this provider file; a test below removes it and the product is
        // no longer found.
        fs::create_directories(codex_package_layout::codex_provider_path(product).parent_path());
        test_support::write_file(codex_package_layout::codex_provider_path(product), "// codex");
    }

    test_support::TempDir dir_;
    TestHttpServer node_server_;
    TestHttpServer grok_server_;
    TestHttpServer registry_server_;
    // Built from registry_server_, so it must stay declared after it.
    FakeRegistry registry_{registry_server_};
    testing::ProgressRecorder progress_;
};

TEST(InstallerPreflight, AMissingAndARefusedConsentAreTwoKinds)
{
    // The two kinds end up as different texts: missing consent is reported as "consent-required",
    // a refusal as "Consent not given".
    const auto missing = installer_preflight::check_consent(std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstallStepErrorKind::ConsentRequired);

    InstallOptions refusing;
    refusing.consent = [] { return false; };
    const auto refused = installer_preflight::check_consent(refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallStepErrorKind::ConsentRefused);

    InstallOptions agreeing;
    agreeing.consent = [] { return true; };
    EXPECT_TRUE(installer_preflight::check_consent(agreeing));
}

TEST_F(AgentInstallerTest, RefusesWithoutConsentBeforeTouchingAnything)
{
    const auto subject = installer();
    for (const auto product : {AgentProductName::ClaudeCode, AgentProductName::Codex, AgentProductName::GrokBuild}) {
        SCOPED_TRACE(std::string(domain::to_wire(product)));
        auto without_options = subject.install(product, std::nullopt);
        EXPECT_EQ(without_options.state, InstallState::Failed);
        EXPECT_EQ(without_options.error, "consent-required");
        EXPECT_FALSE(without_options.installed_path.has_value());
        // Options without a callback count as missing consent, not as a refusal.
        EXPECT_EQ(subject.install(product, InstallOptions{}).error, "consent-required");

        InstallOptions refusing;
        refusing.consent = [] { return false; };
        EXPECT_EQ(subject.install(product, refusing).error, "Consent not given");
    }
    // Nine attempts have been made by now, three for each product, and none has created a
    // directory or sent a request for the runtime.
    EXPECT_FALSE(fs::exists(agents()));
    EXPECT_TRUE(node_server_.requests().empty());
}

TEST_F(AgentInstallerTest, AsksForConsentOnceAndFirst)
{
    int asked = 0;
    InstallOptions options;
    options.consent = [&] {
        ++asked;
        // Checked inside the callback, at the moment consent is asked for, so a directory created
        // any earlier is caught.
        EXPECT_FALSE(fs::exists(agents()));
        return true;
    };
    // The 404 ends the installation soon after consent, so the test needs no working binary.
    grok_server_.serve("/cli/grok-1.0.77-linux-x86_64", "", 404);
    EXPECT_EQ(installer().install(AgentProductName::GrokBuild, options).error, "Download failed: 404 Not Found");
    EXPECT_EQ(asked, 1);
}

TEST_F(AgentInstallerTest, ConsentTextsNameEachVendorsTermsAndWhatIsDownloaded)
{
    const auto subject = installer();
    struct Case {
        AgentProductName product;
        std::string_view start;
        std::string_view end;
    };
    // Only the beginning and the end are compared. The address in between is left open beyond its
    // scheme.
    const Case cases[] = {
        {AgentProductName::ClaudeCode, "By installing, you agree to Anthropic's Terms of Service (https://",
         ") and Claude Agent SDK terms. This will download the Claude ACP adapter."},
        {AgentProductName::Codex, "By installing Codex, you agree to OpenAI's Terms of Service (https://",
         ") and usage policies. This will download the Codex ACP adapter and platform binary."},
        {AgentProductName::GrokBuild, "By installing Grok Build, you agree to xAI's Terms of Service (https://",
         ") and any applicable subscription requirements. This will download the Grok Build CLI binary."},
    };
    for (const auto& c : cases) {
        const auto text = subject.get_consent_text(c.product);
        EXPECT_TRUE(text.starts_with(c.start)) << text;
        EXPECT_TRUE(text.ends_with(c.end)) << text;
    }
}

TEST_F(AgentInstallerTest, GrokNeitherDetectsNorInstallsTheNodeRuntime)
{
    grok_server_.serve("/cli/grok-1.0.77-linux-x86_64", "", 404);
    const auto subject = installer();
    EXPECT_FALSE(subject.detect(AgentProductName::GrokBuild).has_value());
    EXPECT_EQ(subject.install(AgentProductName::GrokBuild, consenting()).error, "Download failed: 404 Not Found");
    EXPECT_TRUE(node_server_.requests().empty());
    EXPECT_FALSE(fs::exists(runtime_directory()));
    // The failed download stops progress after 10 and 30. A complete Grok installation reports
    // five points, as the turn-taking test counts.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 30}));
}

TEST_F(AgentInstallerTest, ClaudeIsPresentOnlyOnTheManagedRuntimeWithEveryPinnedVersion)
{
    write_claude_on_disk();
    const auto subject = installer();
    // All packages are in place, but without the managed Node runtime the product still does not
    // count as present.
    EXPECT_FALSE(subject.detect(AgentProductName::ClaudeCode).has_value());

    testing::write_stub_node_runtime(runtime_directory());
    const auto entry = agents() / "claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
    EXPECT_EQ(subject.detect(AgentProductName::ClaudeCode), entry.string());

    // Rewrites the tree with the SDK version that Codex uses. One differing version is enough for
    // detection to refuse the whole product.
    write_claude_on_disk("2.4.0");
    EXPECT_FALSE(subject.detect(AgentProductName::ClaudeCode).has_value());
}

TEST_F(AgentInstallerTest, CodexDetectionAdjustsARecognisedAdapterAndRefusesAnyOther)
{
    testing::write_stub_node_runtime(runtime_directory());
    const auto subject = installer();
    const auto entry = codex_package_layout::codex_entry_path(agents() / "codex");

    write_codex_on_disk(testing::published_adapter());
    EXPECT_EQ(subject.detect(AgentProductName::Codex), entry.string());
    // Detection changes the disk here: it recognised the published text and rewrote it in its
    // adjusted form before answering.
    EXPECT_EQ(test_support::read_file(entry), testing::adjusted_adapter());

    // One added line makes the adapter unknown. Detection then refuses it and leaves the file
    // exactly as it was.
    write_codex_on_disk(testing::published_adapter() + "// another build\n");
    EXPECT_FALSE(subject.detect(AgentProductName::Codex).has_value());
    EXPECT_EQ(test_support::read_file(entry), testing::published_adapter() + "// another build\n");

    // The adjusted text is accepted too, so the refusal below is due to the removed provider file
    // alone.
    write_codex_on_disk(testing::adjusted_adapter());
    fs::remove(codex_package_layout::codex_provider_path(agents() / "codex"));
    EXPECT_FALSE(subject.detect(AgentProductName::Codex).has_value());
}

TEST_F(AgentInstallerTest, InstallsTheNodeRuntimeThenClaudeWithItsProgressPoints)
{
    testing::serve_node_release(node_server_, "");
    testing::publish_claude(registry_);
    const auto subject = installer();
    const auto result = subject.install(AgentProductName::ClaudeCode, consenting());
    ASSERT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
    const auto entry = agents() / "claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
    EXPECT_EQ(result.installed_path, entry.string());
    // Installing the runtime adds no points of its own; both belong to the Claude step that
    // follows it.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 90}));
    EXPECT_EQ(subject.detect(AgentProductName::ClaudeCode), entry.string());
    // The detect call above found the installed files and did not fetch the archive again.
    EXPECT_EQ(node_server_.request_count(kNodeArchivePath), 1);
}

TEST_F(AgentInstallerTest, InstallsCodexAdjustsItsAdapterAndAsksTheRuntimesNpmForTheRegistry)
{
    testing::serve_node_release(node_server_, registry_.base_url());
    testing::publish_codex(registry_);
    auto s = settings();
    // With no address in the settings, the installer has to ask the npm of the runtime it has just
    // installed, which the served release points at the fake registry.
    s.registry_base_url.reset();
    const DefaultAgentInstaller subject(std::make_shared<NodeRuntimeInstaller>(node_settings()), s);
    const auto result = subject.install(AgentProductName::Codex, consenting());
    ASSERT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
    const auto entry = codex_package_layout::codex_entry_path(agents() / "codex");
    EXPECT_EQ(result.installed_path, entry.string());
    // Codex has a third point: 100 is reached only after the adapter has been adjusted. Where that
    // step fails, progress ends at 90.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 90, 100}));
    EXPECT_EQ(test_support::read_file(entry), testing::adjusted_adapter());
    // The platform binary sits in a package of its own, named after the linux and x64 of the
    // settings.
    EXPECT_TRUE(fs::exists(agents() / "codex/node_modules/@openai/codex-linux-x64/vendor/codex"));
    EXPECT_EQ(subject.detect(AgentProductName::Codex), entry.string());
}

TEST_F(AgentInstallerTest, AFailedFirstCodexPackageStopsTheInstallation)
{
    // A runtime that is already present lets the test begin at the package step without a Node
    // download.
    testing::write_stub_node_runtime(runtime_directory());
    // The registry has the two later packages but not the adapter.
    registry_.publish({.name = "@agentclientprotocol/sdk", .version = "2.4.0"});
    registry_.publish({.name = "@openai/codex", .version = "0.166.0"});
    const auto result = installer().install(AgentProductName::Codex, consenting());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_TRUE(result.error.has_value());
    // The next point, 90, comes after the packages, so a failure in the first one leaves only 10.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10}));
    // Guards the loop below, which would pass without checking anything if no request had been
    // made.
    EXPECT_FALSE(registry_server_.requests().empty());
    for (const auto& path : registry_server_.requests()) {
        // The adapter's own path contains neither "sdk" nor "openai", so a match would mean that a
        // later package was requested although the first had failed.
        EXPECT_EQ(path.find("sdk"), std::string::npos) << path;
        EXPECT_EQ(path.find("openai"), std::string::npos) << path;
    }
}

TEST_F(AgentInstallerTest, AnUnrecognisedAdapterFailsTheCodexInstallation)
{
    testing::write_stub_node_runtime(runtime_directory());
    testing::publish_codex(registry_, testing::published_adapter() + "// another build\n");
    const auto result = installer().install(AgentProductName::Codex, consenting());
    EXPECT_EQ(result.state, InstallState::Failed);
    EXPECT_EQ(result.error, "Codex ACP sandbox policy: unrecognized adapter artifact; installation cannot continue");
    // Reaching 90 shows that the packages were installed first and that only the check of the
    // adapter refused them.
    EXPECT_EQ(progress_.points(), (std::vector<int>{10, 90}));
}

TEST_F(AgentInstallerTest, AFailedRuntimeInstallationFailsWithItsText)
{
    node_server_.serve(std::string(kNodeArchivePath), "", 404);
    const auto result = installer().install(AgentProductName::ClaudeCode, consenting());
    // The runtime's error becomes the product's error word for word.
    EXPECT_EQ(result.error, "Download failed: 404 Not Found");
    // The runtime comes before the product's first point, so a failure there reports no progress
    // at all.
    EXPECT_TRUE(progress_.points().empty());
}

// A runtime that is slow to install and counts how many installations overlap.
class CountingRuntime final : public ManagedNodeRuntime {
public:
    explicit CountingRuntime(fs::path directory) : directory_(std::move(directory)) {}
    std::optional<std::string> detect() const override
    {
        if (!installed_.load())
            return std::nullopt;
        return (directory_ / "bin/node").string();
    }
    // The options are ignored, so neither consent nor progress plays a part in what is counted.
    InstallResult install(const std::optional<InstallOptions>&) const override
    {
        const int running = ++running_;
        int seen = most_.load();
        // Keeps the maximum right when two calls raise it together: a failed exchange reloads
        // `seen`, and the comparison is made again.
        while (running > seen && !most_.compare_exchange_weak(seen, running)) {}
        ++installs_;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        testing::write_stub_node_runtime(directory_);
        // Set after the files are written, so detect does not name a node binary that is not there
        // yet.
        installed_ = true;
        --running_;
        return InstallResult::installed((directory_ / "bin/node").string());
    }
    int installs() const { return installs_.load(); }
    int most_at_once() const { return most_.load(); }

private:
    fs::path directory_;
    mutable std::atomic<bool> installed_{false};
    mutable std::atomic<int> running_{0};
    mutable std::atomic<int> most_{0};
    mutable std::atomic<int> installs_{0};
};

TEST_F(AgentInstallerTest, TheNodeRuntimeIsInstalledOnceWhenTwoProductsNeedItAtOnce)
{
    const auto runtime = std::make_shared<CountingRuntime>(runtime_directory());
    auto s = settings();
    // Nothing listens there: each installation ends right after the runtime step.
    s.registry_base_url = "http://127.0.0.1:1";
    const DefaultAgentInstaller subject(runtime, s);
    InstallResult results[2];
    {
        // Each thread writes its own element, and both are joined when the scope closes, so the
        // results can be read without a lock.
        std::jthread first([&] { results[0] = subject.install(AgentProductName::ClaudeCode, consenting(false)); });
        std::jthread second([&] { results[1] = subject.install(AgentProductName::Codex, consenting(false)); });
    }
    for (const auto& result : results)
        EXPECT_EQ(result.state, InstallState::Failed);
    // The thread that had to wait must look for the runtime again when its turn comes. If it
    // relied on a detect made before the wait, it would install a second time and the count would
    // be 2.
    EXPECT_EQ(runtime->installs(), 1);
    EXPECT_EQ(runtime->most_at_once(), 1);
    EXPECT_EQ(runtime->detect(), (runtime_directory() / "bin/node").string());
}

TEST_F(AgentInstallerTest, TwoInstallationsOfOneProductTakeTurns)
{
    // The version probe takes a while, so overlapping installations would interleave their steps.
    const std::string body = "#!/bin/sh\nsleep 0.2\necho 'grok 1.0.77'\n";
    grok_server_.serve("/cli/grok-1.0.77-linux-x86_64", body);
    auto s = settings();
    // The manifest has to carry the digest of the very script being served, so it is computed from
    // the body and not written out.
    s.grok.manifest = domain::GrokArtifactManifest({{"linux", "x86_64", testing::sha256_of(body)}});
    const DefaultAgentInstaller subject(std::make_shared<NodeRuntimeInstaller>(node_settings()), s);

    std::mutex mutex;
    std::vector<std::pair<int, int>> steps;  // (installation, percent)
    const auto options_for = [&](int installation) {
        InstallOptions options;
        options.consent = [] { return true; };
        // The number is captured by value because the parameter is gone when the callback runs.
        // The mutex and the list are captured by reference and outlive both threads.
        options.progress = [&, installation](std::uint8_t percent) {
            const std::lock_guard lock(mutex);
            steps.emplace_back(installation, percent);
        };
        return options;
    };
    InstallResult results[2];
    {
        std::jthread first([&] { results[0] = subject.install(AgentProductName::GrokBuild, options_for(0)); });
        std::jthread second([&] { results[1] = subject.install(AgentProductName::GrokBuild, options_for(1)); });
    }
    for (const auto& result : results)
        EXPECT_EQ(result.state, InstallState::Installed) << result.error.value_or("");
    // Five points for each of the two installations; the second one runs in full although the
    // first has already put the program in place.
    ASSERT_EQ(steps.size(), 10u);
    const int first = steps.front().first;
    // Either thread may win, so the order is taken from the first step. If installation 1 leads,
    // steps 0 to 4 must be 1 and steps 5 to 9 must be 1 - 1 = 0; a mixture would mean that the two
    // overlapped.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].first, i < 5 ? first : 1 - first) << "step " << i;
}

}  // namespace
}  // namespace talvaro::agent_installation
