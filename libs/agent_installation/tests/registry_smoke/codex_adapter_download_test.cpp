// Reaches the npm registry that this machine's npm is configured with: the one test of the
// installer that leaves 127.0.0.1. It is skipped only when that registry cannot be reached.

#include "agent_installation/installer/utils/detail/npm_registry_address.hpp"
#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"
#include "agent_installation/installer/utils/detail/package_integrity.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace talvaro::agent_installation {
namespace {

constexpr std::string_view kCodexAdapterSpec = "@agentclientprotocol/codex-acp@2.6.0";

// npm_config_registry, else what the machine's own npm answers to `npm config get registry`.
std::string machine_registry_address()
{
    // A variable that is set but empty counts as unset, so npm gets asked.
    if (const char* configured = std::getenv("npm_config_registry"); configured != nullptr && *configured != '\0') {
        auto checked = checked_registry_address(configured);
        // The ASSERT macros need a function returning void, so a bad address is recorded with
        // EXPECT and returned as an empty string, on which the test's first ASSERT stops. The
        // streamed error is evaluated only when the check fails, so error() is not read on a good
        // result.
        EXPECT_TRUE(checked.has_value()) << checked.error().display();
        return checked.value_or("");
    }
    core::SpawnOptions options;
    // Run through timeout, so an npm that hangs is ended after 20 seconds and cannot hold up the
    // test.
    options.program = "timeout";
    options.args = {"20", "npm", "config", "get", "registry"};
    options.pipe_stdin = false;
    auto output = core::run_to_end(options);
    EXPECT_TRUE(output.has_value() && output->status.success()) << "npm config get registry failed";
    if (!output)
        return "";
    // The output goes in untrimmed, with the line end npm prints, so this relies on
    // checked_registry_address accepting it.
    auto checked = checked_registry_address(output->stdout_text);
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
    return checked.value_or("");
}

TEST(RegistrySmoke, ResolvesAndDownloadsThePinnedCodexAdapterWithItsIntegrity)
{
    const std::string address = machine_registry_address();
    ASSERT_FALSE(address.empty());
    const HttpClient http(HttpClientSettings{std::chrono::seconds(10), std::chrono::seconds(20)});
    const RegistryClient client(address, http);

    auto manifest = resolve_spec_manifest(client, kCodexAdapterSpec);
    // Only a transport failure skips. Any other error, HTTP or not, falls through to the ASSERT
    // below and fails the test.
    if (!manifest && manifest.error().kind == ExtractPackageError::Kind::Http &&
        manifest.error().http.kind == HttpError::Kind::Transport)
        GTEST_SKIP() << "the npm registry cannot be reached: " << manifest.error().display();
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    EXPECT_EQ(manifest->name, "@agentclientprotocol/codex-acp");
    EXPECT_EQ(manifest->version, "2.6.0");
    EXPECT_TRUE(manifest->dependencies.contains("@openai/codex"));
    // ASSERT, not EXPECT, because the integrity is dereferenced from here on.
    ASSERT_TRUE(manifest->dist.integrity.has_value());
    EXPECT_TRUE(manifest->dist.integrity->starts_with("sha512-"));

    auto archive = http.get_ok(manifest->dist.tarball, TransferKind::Download);
    ASSERT_TRUE(archive.has_value()) << archive.error().display();
    auto verified = verify_integrity(*archive, *manifest->dist.integrity);
    EXPECT_TRUE(verified.has_value()) << verified.error().message;

    // Flipping the lowest bit of the middle byte keeps the length, so only a check of the content
    // can notice the change.
    std::string tampered = *archive;
    tampered[tampered.size() / 2] ^= 0x01;
    EXPECT_FALSE(verify_integrity(tampered, *manifest->dist.integrity).has_value());
}

}  // namespace
}  // namespace talvaro::agent_installation
