#pragma once

// The managed Node.js runtime: one pinned release downloaded from the Node.js distribution site
// into the agents' base directory, checked against the release's SHA256SUMS list, unpacked, and
// proven by running it and reading back the pinned version.

#include "agent_installation/installer/types.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "agent_installation/installer/utils/verify_binary.hpp"
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_installation {

struct NodeRuntimeSettings {
    std::string version = "22.23.4";
    std::string os_word = "linux";
    std::string cpu_word = default_cpu_word();
    std::string extension = "tar.gz";
    std::string distribution_base = "https://nodejs.org/dist";
    // Empty: get_agent_base_dir("node").
    std::filesystem::path runtime_directory;
    HttpClientSettings http;
    std::chrono::milliseconds version_probe_timeout = kVersionProbeTimeout;

    static std::string default_cpu_word();
};

struct NodeStrategyError {
    enum class Kind {
        FileSystem,
        Download,
        UnsupportedSystem,
        UnsupportedProcessor,
        Extraction,
        ChecksumList,
        ChecksumMismatch,
        ChecksumNotFound,
        NotExecutable,
        WrongVersion,
    };
    Kind kind = Kind::FileSystem;
    std::string message;
    const std::string& display() const { return message; }
};

namespace node_strategy {

// "node-v22.23.4-linux-x64.tar.gz"
std::string archive_file_name(const NodeRuntimeSettings& settings);
// The first word of the first line whose second word is `file_name` exactly.
std::optional<std::string> checksum_for(std::string_view list, std::string_view file_name);
core::Result<std::string, NodeStrategyError> fetch_expected_checksum(const HttpClient& http, std::string_view url,
                                                                     std::string_view file_name);
// `executable --version` prints "v<version>" (trimmed) and exits with 0 within the time limit.
bool has_expected_version(const std::filesystem::path& executable, const NodeRuntimeSettings& settings);
core::Result<void, NodeStrategyError> make_executable(const std::filesystem::path& path);

}  // namespace node_strategy

class NodeStrategy {
public:
    explicit NodeStrategy(NodeRuntimeSettings settings = {});

    // The executable's path when it has an execute bit and reports the pinned version.
    std::optional<std::string> detect() const;
    InstallResult install(const std::optional<InstallOptions>& options) const;
    // Progress 5, 15, 50, 70, 90, 100; the executable's path.
    core::Result<std::string, NodeStrategyError> try_install(const std::optional<InstallOptions>& options) const;

    std::filesystem::path runtime_directory() const;
    std::filesystem::path executable() const { return runtime_directory() / "bin" / "node"; }
    const NodeRuntimeSettings& settings() const { return settings_; }

private:
    NodeRuntimeSettings settings_;
};

}  // namespace talvaro::agent_installation
