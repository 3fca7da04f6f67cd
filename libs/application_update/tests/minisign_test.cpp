/*
 * Damages a well-formed signature file and checks that the parser names the kind and the message
 * of the refusal. A fresh key pair signs a short content, with_line swaps one line of the
 * resulting file, and a table pairs the damaged texts with the expected error. The undamaged file
 * must parse first, so the refusal of a variant can be put down to its swapped line.
 */
#include "application_update/service/detail/minisign.hpp"
#include "application_update/testing/test_signing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

using testing::base64;
using testing::TestKeyPair;

struct SignatureFileCase {
    std::string name;
    std::string text;
    MinisignError::Kind kind;
    std::string_view message;
};

// The signature file's lines, the n-th replaced by `line`.
std::string with_line(const std::string& file, std::size_t n, const std::string& line)
{
    auto lines = detail::split_lines(file);
    std::string out;
    // Each line gets its newline back, the last one too. An n past the end replaces nothing.
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == n ? line : std::string(lines[i])) + "\n";
    return out;
}

TEST(MinisignSignatureFile, RefusalsNameTheirKind)
{
    const TestKeyPair pair;
    const auto file = pair.signature_file("content");
    ASSERT_TRUE(detail::parse_signature_file(file).has_value());
    using Kind = MinisignError::Kind;
    // "ED12345" is 7 bytes and fails on length. "EX" with 72 more bytes has the full 74 (2
    // algorithm, 8 key id, 64 signature), so its refusal can only come from the algorithm. The
    // global signature of 65 bytes is one over the 64 of Ed25519.
    const SignatureFileCase cases[] = {
        {"three lines", "untrusted comment: a\nb\nc\n", Kind::MissingLine, "Incomplete signature file"},
        {"no untrusted comment", with_line(file, 0, "comment: a"), Kind::MissingComment, "Missing untrusted comment"},
        {"signature not Base64", with_line(file, 1, "!!!!"), Kind::Encoding, "Invalid signature line"},
        {"signature too short", with_line(file, 1, base64("ED12345")), Kind::Length, "Invalid signature line"},
        {"unknown algorithm", with_line(file, 1, base64("EX" + std::string(72, 's'))), Kind::Algorithm,
         "Unsupported signature algorithm"},
        {"no trusted comment", with_line(file, 2, "comment: a"), Kind::MissingComment, "Missing trusted comment"},
        {"global signature not Base64", with_line(file, 3, "!!!!"), Kind::Encoding, "Invalid global signature line"},
        {"global signature too long", with_line(file, 3, base64(std::string(65, 'g'))), Kind::Length,
         "Invalid global signature line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = detail::parse_signature_file(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind, c.kind);
        EXPECT_EQ(parsed.error().display(), c.message);
    }
}

}  // namespace
}  // namespace talvaro::application_update
