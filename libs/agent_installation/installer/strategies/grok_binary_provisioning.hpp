#pragma once

// The Grok executable: one pinned release per platform, downloaded from its vendor, proven by its
// pinned SHA-256 digest, made executable and proven to run and report the pinned version.

#include "agent_installation/installer/types.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "agent_installation/installer/utils/verify_binary.hpp"
#include "core/result.hpp"
#include "domain/agents/managed_runtime_manifest.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

struct GrokProvisioningSettings {
    std::string version = "1.0.77";
    // The platform pair of the manifest: "linux" and "x86_64" on this machine; empty where the
    // build has no word for it.
    std::string os_word = default_os_word();
    std::string cpu_word = default_cpu_word();
    // The vendor's command-line download location (path "/cli"). No artifact is pinned yet, so
    // nothing is fetched from it; whoever pins the digests confirms the address with them.
    std::string download_base = "https://x.ai/cli";
    // Absent: the manifest compiled into the program (domain::grok_artifact_sha256).
    std::optional<domain::GrokArtifactManifest> manifest;
    HttpClientSettings http;
    std::chrono::milliseconds version_probe_timeout = kVersionProbeTimeout;

    static std::string default_os_word();
    static std::string default_cpu_word();
};

struct GrokStrategyError {
    enum class Kind {
        FileSystem,  // the operating system's text
        Download,  // the client's text, "Download failed: 404 Not Found", or the operating system's text
        UnsupportedSystem,  // "Unsupported OS: <name>"
        UnsupportedProcessor,  // "Unsupported arch: <name>"
        NotPinned,  // the manifest has no usable digest for the pair: its own text
        NotExecutable,  // "Not executable"
        ChecksumMismatch,  // "Checksum mismatch for <artifact>"
        WrongVersion,  // "Expected Grok Build <version>"
    };
    Kind kind = Kind::FileSystem;
    std::string message;
    // The manifest's refusal, for NotPinned.
    std::optional<domain::GrokArtifactError> artifact = std::nullopt;
    const std::string& display() const { return message; }
};

namespace grok_binary_provisioning {

// "grok-1.0.77-linux-x86_64" (".exe" added for "windows").
std::string artifact_name(const GrokProvisioningSettings& settings);
// The manifest's digest for the pair; an unpinned pair is an error, so nothing is downloaded.
core::Result<std::string, GrokStrategyError> expected_sha256(const GrokProvisioningSettings& settings);

// Looks the digest up before any request, downloads into a file beside `executable`, checks the
// digest (a mismatch removes the download), sets 0755 and renames it over `executable`. Progress
// 30 once the address is composed, 70 after the digest, 90 once it is executable.
core::Result<void, GrokStrategyError> provision_binary(const GrokProvisioningSettings& settings,
                                                       const std::filesystem::path& executable,
                                                       const std::optional<InstallOptions>& options);

core::Result<void, GrokStrategyError> make_executable(const std::filesystem::path& path);
// An execute bit, then the pinned version ("Not executable", "Expected Grok Build 1.0.77").
core::Result<void, GrokStrategyError> verify_installed_binary(const GrokProvisioningSettings& settings,
                                                              const std::filesystem::path& executable);
// `executable --version` exits with 0 and the second word of its output is the pinned version.
bool has_expected_version(const GrokProvisioningSettings& settings, const std::filesystem::path& executable);

}  // namespace grok_binary_provisioning
}  // namespace talvaro::agent_installation
