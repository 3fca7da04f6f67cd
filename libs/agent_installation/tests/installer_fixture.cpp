/*
 * Builds the inputs that installer tests feed to the code under test: adapter scripts with their
 * SHA-256 digests, a shell script that plays Node.js, and packages for a fake registry. One script
 * generator backs both the runtime written straight to disk and the one packed into a release
 * archive, so both answer alike. Digests are computed from the very text or bytes handed out, so
 * an edited fixture needs no new digest constant. The progress recorder holds the changing state
 * here, behind a mutex.
 */
#include "installer_fixture.hpp"

#include "support/files.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

namespace talvaro::agent_installation::testing {
namespace {

constexpr std::string_view kPublished = R"(// codex-acp stand-in
function sandboxFor(mode) {
  if (mode === "workspace") {
    return {
      excludeTmpdirEnvVar: false,
      excludeSlashTmp: false
    };
  }
  return {
      excludeTmpdirEnvVar: false,
      excludeSlashTmp: false
  };
}
function commandRequest(params, networkUrl, network) {
    const input2 = {
      ...params.command ? { command: stripShellPrefix(params.command) } : {},
      ...params.cwd ? { cwd: params.cwd } : {},
      ...networkUrl ? { url: networkUrl } : {},
      ...params.additionalPermissions ? { additionalPermissions: params.additionalPermissions } : {}
    };
    return input2;
}
function editRequest(item) {
  return {
      locations: [...new Set(item?.changes.map((change) => change.path) ?? [])],
      standard: { kind: "edit", status: "pending", title: "Edit files" }
  };
}
function threadSettings(agentMode, additionalDirectories) {
  return agentMode.profile ? {
} : { sandboxPolicy: addAdditionalDirectoriesToSandboxPolicy(agentMode.sandboxPolicy, additionalDirectories) },
}
)";

// Differs from kPublished in both pairs of exclude flags, two more fields in commandRequest, the
// input line in editRequest and the else arm of threadSettings. Every space and comma counts,
// because fixture_digests hashes the whole text; a change to a shared line has to be made in both
// constants.
constexpr std::string_view kAdjusted = R"(// codex-acp stand-in
function sandboxFor(mode) {
  if (mode === "workspace") {
    return {
      excludeTmpdirEnvVar: true,
      excludeSlashTmp: true
    };
  }
  return {
      excludeTmpdirEnvVar: true,
      excludeSlashTmp: true
  };
}
function commandRequest(params, networkUrl, network) {
    const input2 = {
      ...params.command ? { command: stripShellPrefix(params.command) } : {},
      ...params.cwd ? { cwd: params.cwd } : {},
      ...networkUrl ? { url: networkUrl } : {},
      ...params.additionalPermissions ? { additionalPermissions: params.additionalPermissions } : {},
      talvaroNetworkApproval: !!network,
      talvaroAdditionalPermissions: params.additionalPermissions ?? null
    };
    return input2;
}
function editRequest(item) {
  return {
      locations: [...new Set(item?.changes.map((change) => change.path) ?? [])],
      input: item === void 0 ? void 0 : { talvaroFileChanges: item.changes.map(({ path, kind }) => ({ path, kind })) },
      standard: { kind: "edit", status: "pending", title: "Edit files" }
  };
}
function threadSettings(agentMode, additionalDirectories) {
  return agentMode.profile ? {
} : {}, // Preserve the thread's configured permission profile.
}
)";

std::string node_script(std::string_view registry)
{
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then echo v22.23.4; exit 0; fi\n"
           "if [ \"$2\" = config ] && [ \"$3\" = get ] && [ \"$4\" = registry ]; then echo '" +
        std::string(registry) +
        "/'; exit 0; fi\n"
        "exit 1\n";
}

}  // namespace

std::string sha256_of(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The high half of each byte goes first: 0xaf becomes "af". The 32 bytes of SHA-256 thus give
    // 64 lower-case characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

InstallOptions ProgressRecorder::options()
{
    InstallOptions options;
    // The callback holds a pointer to this recorder, so the recorder must outlive the options and
    // their copies. The lock lets progress arrive on another thread than the one that reads
    // points().
    options.progress = [this](std::uint8_t percent) {
        const std::lock_guard lock(mutex_);
        points_.push_back(percent);
    };
    return options;
}

// Returns a copy made under the lock, so the caller can compare it while further points arrive.
std::vector<int> ProgressRecorder::points() const
{
    const std::lock_guard lock(mutex_);
    return points_;
}

const std::string& published_adapter()
{
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held and can serve as publish_codex's default argument.
    static const std::string text(kPublished);
    return text;
}

const std::string& adjusted_adapter()
{
    static const std::string text(kAdjusted);
    return text;
}

CodexAdapterDigests fixture_digests()
{
    // The order matters: the digest before the adjustment comes first, the one after it second.
    return {sha256_of(published_adapter()), sha256_of(adjusted_adapter())};
}

void write_stub_node_runtime(const std::filesystem::path& runtime_directory, std::string_view registry)
{
    std::filesystem::create_directories(runtime_directory / "bin");
    std::filesystem::create_directories(runtime_directory / "lib/node_modules/npm/bin");
    // The execute bits are set once the file exists; without them the script could not be started
    // as a program.
    test_support::write_file(runtime_directory / "bin/node", node_script(registry));
    ::chmod((runtime_directory / "bin/node").c_str(), 0755);
    test_support::write_file(runtime_directory / "lib/node_modules/npm/bin/npm-cli.js", "// npm");
}

std::string stub_node_archive(std::string_view registry)
{
    const std::string top = "node-v22.23.4-linux-x64/";
    return make_tar_gz({directory_entry(top), file_entry(top + "bin/node", node_script(registry), 0755),
                        file_entry(top + "lib/node_modules/npm/bin/npm-cli.js", "// npm")});
}

void serve_node_release(TestHttpServer& server, std::string_view registry)
{
    // The archive is built once and the same bytes are both served and hashed, so the listed
    // checksum matches the download.
    const std::string archive = stub_node_archive(registry);
    server.serve("/dist/v22.23.4/node-v22.23.4-linux-x64.tar.gz", archive);
    server.serve("/dist/v22.23.4/SHASUMS256.txt", sha256_of(archive) + "  node-v22.23.4-linux-x64.tar.gz\n");
}

void publish_codex(FakeRegistry& registry, const std::string& adapter)
{
    registry.publish({.name = "@agentclientprotocol/codex-acp",
                      .version = "2.6.0",
                      .dependencies = {{"@agentclientprotocol/sdk", "^2.4.0"}},
                      .files = {file_entry("package/dist/index.js", adapter)}});
    registry.publish({.name = "@agentclientprotocol/sdk", .version = "2.4.0"});
    registry.publish({.name = "@openai/codex",
                      .version = "0.166.0",
                      .optional_dependencies = {{"@openai/codex-linux-x64", "0.166.0"}},
                      .files = {file_entry("package/bin/codex.js", "// codex")}});
    // The os and cpu lists limit this package to linux on x64. It is reached through the optional
    // dependency of @openai/codex, which asks for exactly this version.
    registry.publish({.name = "@openai/codex-linux-x64",
                      .version = "0.166.0",
                      .os = {"linux"},
                      .cpu = {"x64"},
                      .files = {file_entry("package/vendor/codex", "binary", 0755)}});
}

void publish_claude(FakeRegistry& registry)
{
    registry.publish(
        {.name = "@agentclientprotocol/claude-agent-acp",
         .version = "0.106.0",
         .dependencies = {{"@agentclientprotocol/sdk", "2.6.0"}, {"@anthropic-ai/claude-agent-sdk", "0.3.322"}},
         .files = {file_entry("package/dist/index.js", "// claude adapter")}});
    // On a registry that also holds the Codex packages, this second sdk version satisfies the
    // Codex adapter's ^2.4.0 as well.
    registry.publish({.name = "@agentclientprotocol/sdk", .version = "2.6.0"});
    registry.publish({.name = "@anthropic-ai/claude-agent-sdk", .version = "0.3.322"});
}

}  // namespace talvaro::agent_installation::testing
