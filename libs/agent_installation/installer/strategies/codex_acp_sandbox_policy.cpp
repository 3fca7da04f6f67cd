/*
 * Turns the adapter's entry file from one known digest into another. apply reads the file, returns
 * early if it is already adjusted, and otherwise requires the published digest before
 * adjust_policy builds the new text in memory. adjust_policy chains its replacements, each working
 * on the output of the one before. The file is written once the finished text has passed the
 * digest check, and is then read back. Editing any passage below changes the adjusted text, so the
 * adjusted digest has to change with it.
 */
#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"

#include "agent_installation/installer/strategies/detail/codex_acp_read_policy.hpp"
#include "core/utf8.hpp"

#include <openssl/evp.h>

#include <array>

namespace talvaro::agent_installation {

CodexAdapterPolicyError CodexAdapterPolicyError::unrecognized()
{
    return {Kind::UnrecognizedArtifact, std::string(kUnrecognizedAdapterMessage)};
}

CodexAdapterPolicyError CodexAdapterPolicyError::file(const core::FileError& error)
{
    return {Kind::File, error.display()};
}

namespace codex_acp_sandbox_policy {
namespace {

// The sandbox excludes $TMPDIR and /tmp from its writable roots (two sandbox modes carry it).
constexpr std::string_view kTemporaryDirectories = "      excludeTmpdirEnvVar: false,\n"
                                                   "      excludeSlashTmp: false";
// Passages are matched byte for byte, indentation and line breaks included, and this one has to
// keep the same two-line shape.
constexpr std::string_view kTemporaryDirectoriesAdjusted = "      excludeTmpdirEnvVar: true,\n"
                                                           "      excludeSlashTmp: true";

// The command permission request also says whether network access is asked and which extra
// permissions come with it.
constexpr std::string_view kCommandInput =
    "    const input2 = {\n"
    "      ...params.command ? { command: stripShellPrefix(params.command) } : {},\n"
    "      ...params.cwd ? { cwd: params.cwd } : {},\n"
    "      ...networkUrl ? { url: networkUrl } : {},\n"
    "      ...params.additionalPermissions ? { additionalPermissions: params.additionalPermissions } : {}\n"
    "    };";
constexpr std::string_view kCommandInputAdjusted =
    "    const input2 = {\n"
    "      ...params.command ? { command: stripShellPrefix(params.command) } : {},\n"
    "      ...params.cwd ? { cwd: params.cwd } : {},\n"
    "      ...networkUrl ? { url: networkUrl } : {},\n"
    "      ...params.additionalPermissions ? { additionalPermissions: params.additionalPermissions } : {},\n"
    "      talvaroNetworkApproval: !!network,\n"
    "      talvaroAdditionalPermissions: params.additionalPermissions ?? null\n"
    "    };";

// The file-edit permission request also lists the changed files with their kind of change.
constexpr std::string_view kFileEditInput =
    "      locations: [...new Set(item?.changes.map((change) => change.path) ?? [])],\n"
    "      standard: { kind: \"edit\", status: \"pending\", title: \"Edit files\" }";
// Without an item the input is undefined rather than an empty list, so "unknown" and "no changes"
// stay distinct. The map copies path and kind and leaves out whatever else a change holds.
constexpr std::string_view kFileEditInputAdjusted =
    "      locations: [...new Set(item?.changes.map((change) => change.path) ?? [])],\n"
    "      input: item === void 0 ? void 0 : { talvaroFileChanges: item.changes.map(({ path, kind }) => ({ path, kind "
    "})) },\n"
    "      standard: { kind: \"edit\", status: \"pending\", title: \"Edit files\" }";

}  // namespace

// The buffer fits the largest digest OpenSSL has, and `length` tells how much of it was filled: 32
// bytes for SHA-256. Each byte gives its high half first, so 0x7a becomes "7a".
std::string digest(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), bytes.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xf];
    }
    return out;
}

// Counts without overlap by resuming after each match: "aa" occurs once in "aaa", since the search
// goes on at index 2.
std::size_t count_occurrences(std::string_view text, std::string_view passage)
{
    // An empty passage is found at every position and would not move the search forward, so the
    // loop below would not end.
    if (passage.empty())
        return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(passage); at != std::string_view::npos;
         at = text.find(passage, at + passage.size()))
        ++count;
    return count;
}

core::Result<std::string, CodexAdapterPolicyError> replace_exact(std::string_view text, std::string_view passage,
                                                                 std::string_view replacement, std::size_t required)
{
    // Counting comes first, so a text with too few or too many matches is refused before any
    // output is built.
    if (passage.empty() || count_occurrences(text, passage) != required)
        return std::unexpected(CodexAdapterPolicyError::unrecognized());
    std::string out;
    out.reserve(text.size() + required * replacement.size());
    // `copied` marks the end of the input already dealt with. Replacing "-" by "+" in "a-b-c" with
    // two required appends "a+" and "b+", and the tail after the loop adds "c". The loop steps
    // exactly as count_occurrences does, so it makes `required` replacements.
    std::size_t copied = 0;
    for (std::size_t at = text.find(passage); at != std::string_view::npos;
         at = text.find(passage, at + passage.size())) {
        out.append(text.substr(copied, at - copied));
        out.append(replacement);
        copied = at + passage.size();
    }
    out.append(text.substr(copied));
    return out;
}

core::Result<std::string, CodexAdapterPolicyError> adjust_policy(std::string_view published_text,
                                                                 const CodexAdapterDigests& digests)
{
    // A configured digest that is not 64 characters long cannot equal a SHA-256 in hexadecimal and
    // is refused without hashing the text.
    if (digests.published.size() != 64 || digest(published_text) != digests.published)
        return std::unexpected(CodexAdapterPolicyError::unrecognized());
    // This passage has to occur exactly twice, the next two once each; one or three matches here
    // refuse the whole text. TRY hands the refusal to the caller, so no partly adjusted text gets
    // out.
    std::string text = TRY(replace_exact(published_text, kTemporaryDirectories, kTemporaryDirectoriesAdjusted, 2));
    text = TRY(replace_exact(text, kCommandInput, kCommandInputAdjusted, 1));
    text = TRY(replace_exact(text, kFileEditInput, kFileEditInputAdjusted, 1));
    // The read policy has its own error type, so its message is carried over under a separate
    // Kind.
    auto read_policy = codex_acp_read_policy::apply(text);
    if (!read_policy)
        return std::unexpected(
            CodexAdapterPolicyError{CodexAdapterPolicyError::Kind::ReadPolicyTarget, read_policy.error().message});
    return std::move(*read_policy);
}

// An unreadable file answers false, just as one with another digest does.
bool is_adjusted(const std::filesystem::path& entry_file, const CodexAdapterDigests& digests)
{
    const auto content = core::read_file(entry_file);
    return content && agent_runtimes::codex::is_verified_codex_adapter(*content, digests.adjusted);
}

core::Result<void, CodexAdapterPolicyError> apply(const std::filesystem::path& entry_file,
                                                  const CodexAdapterDigests& digests)
{
    auto content = core::read_file(entry_file);
    if (!content)
        return std::unexpected(CodexAdapterPolicyError::file(content.error()));
    // Tested before the published digest, which an adjusted file no longer has. This makes a
    // repeated call succeed without writing, which CodexStrategy::detect relies on.
    if (agent_runtimes::codex::is_verified_codex_adapter(*content, digests.adjusted))
        return {};
    // The UTF-8 test comes on top of the digest, so bytes that are not text are refused even if
    // the caller's digests describe them.
    if (digest(*content) != digests.published || !core::is_valid_utf8(*content))
        return std::unexpected(CodexAdapterPolicyError::unrecognized());
    const std::string adjusted = TRY(adjust_policy(*content, digests));
    // Nothing is written unless the whole result is the artifact the Codex launch accepts.
    if (!agent_runtimes::codex::is_verified_codex_adapter(adjusted, digests.adjusted))
        return std::unexpected(CodexAdapterPolicyError::unrecognized());
    // Mode 0644 lets the owner write and everyone read.
    if (auto written = core::write_file_atomic(entry_file, adjusted, 0644); !written)
        return std::unexpected(CodexAdapterPolicyError::file(written.error()));
    // Reads the file again, so success speaks for the bytes on disk and not just for the string in
    // memory.
    if (!is_adjusted(entry_file, digests))
        return std::unexpected(CodexAdapterPolicyError::unrecognized());
    return {};
}

}  // namespace codex_acp_sandbox_policy
}  // namespace talvaro::agent_installation
