#pragma once

// The Codex ACP adapter's entry file is rewritten in four exactly known passages before Codex may
// run: the sandbox's temporary-directory exclusions are switched on, the command and file-edit
// permission requests carry the fields the Codex runtime's permission handling reads, and a
// thread's permission profile stays in force. Only the one published artifact is ever rewritten,
// and only into the one adjusted artifact the Codex launch accepts; anything else is refused.

#include "agent_runtimes/codex/codex_command.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::agent_installation {

// SHA-256 of dist/index.js as published in @agentclientprotocol/codex-acp 2.6.0.
inline constexpr std::string_view kPublishedCodexAdapterDigest =
    "733b7521c2a437a34ed016d45a6f46bebff2bac123a172467574ee827db98b99";

// Both ends of the rewrite; tests hand in the digests of a small stand-in file.
struct CodexAdapterDigests {
    std::string published{kPublishedCodexAdapterDigest};
    std::string adjusted{agent_runtimes::codex::kVerifiedCodexAdapterDigest};
};

inline constexpr std::string_view kUnrecognizedAdapterMessage =
    "Codex ACP sandbox policy: unrecognized adapter artifact; installation cannot continue";

struct CodexAdapterPolicyError {
    enum class Kind {
        UnrecognizedArtifact,  // kUnrecognizedAdapterMessage
        ReadPolicyTarget,  // codex_acp_read_policy::kReadPolicyTargetMessage
        File,  // reading or writing the entry file: the operating system's text
    };
    Kind kind = Kind::UnrecognizedArtifact;
    std::string message;
    const std::string& display() const { return message; }

    static CodexAdapterPolicyError unrecognized();
    static CodexAdapterPolicyError file(const core::FileError& error);
};

namespace codex_acp_sandbox_policy {

// Leaves an adjusted file alone; rewrites the published file, after verifying the whole adjusted
// text, through a temporary file renamed over it, so that no reader ever sees a torn adapter.
core::Result<void, CodexAdapterPolicyError> apply(const std::filesystem::path& entry_file,
                                                  const CodexAdapterDigests& digests = {});

// The file can be read and carries the adjusted digest.
bool is_adjusted(const std::filesystem::path& entry_file, const CodexAdapterDigests& digests = {});

// The four replacements, in order, on the published text.
core::Result<std::string, CodexAdapterPolicyError> adjust_policy(std::string_view published_text,
                                                                 const CodexAdapterDigests& digests = {});

// Every non-overlapping occurrence (left to right) replaced when there are exactly `required`.
core::Result<std::string, CodexAdapterPolicyError> replace_exact(std::string_view text, std::string_view passage,
                                                                 std::string_view replacement, std::size_t required);

std::size_t count_occurrences(std::string_view text, std::string_view passage);

// 64 lower-case hexadecimal digits.
std::string digest(std::string_view text);

}  // namespace codex_acp_sandbox_policy
}  // namespace talvaro::agent_installation
