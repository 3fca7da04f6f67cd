/*
 * Turns minisign key and signature texts into fixed-size fields, without checking any signature
 * itself. Both parsers decode Base64, test the exact length and then the two algorithm letters,
 * and only then cut out the fields by offset. The first rule broken decides the error kind, and no
 * partly filled result is returned.
 */
#include "application_update/service/detail/minisign.hpp"

#include "core/base64.hpp"

#include <algorithm>
#include <cstring>

namespace talvaro::application_update::detail {
namespace {

// The final space is part of the prefix, so a line that ends right after the colon is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Kind = MinisignError::Kind;

std::unexpected<MinisignError> refused(Kind kind, std::string_view message)
{
    return std::unexpected(MinisignError{kind, std::string(message)});
}

// Copies N bytes without looking at the size of from, so the caller must have checked it: a key is
// 2 + 8 + 32 = 42 bytes, a signature 2 + 8 + 64 = 74.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from)
{
    std::memcpy(to.data(), from.data(), N);
}

}  // namespace

// The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final line
// feed adds no empty line, but a blank line in between is kept.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

core::Result<MinisignPublicKey, MinisignError> parse_public_key_line(std::string_view line)
{
    const auto bytes = core::decode_base64(line);
    if (!bytes)
        return refused(Kind::Encoding, "Invalid public key encoding");
    if (bytes->size() != 42)
        return refused(Kind::Length, "Invalid public key length");
    if (bytes->substr(0, 2) != "Ed")
        return refused(Kind::Algorithm, "Unsupported public key algorithm");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

core::Result<MinisignSignature, MinisignError> parse_signature_file(std::string_view text)
{
    const auto lines = split_lines(text);
    // Makes the indices 0 to 3 below valid.
    if (lines.size() < 4)
        return refused(Kind::MissingLine, "Incomplete signature file");
    if (!lines[0].starts_with(kUntrustedPrefix))
        return refused(Kind::MissingComment, "Missing untrusted comment");
    const auto signature = core::decode_base64(lines[1]);
    if (!signature || signature->size() != 74)
        return refused(signature ? Kind::Length : Kind::Encoding, "Invalid signature line");
    MinisignSignature parsed;
    const auto algorithm = std::string_view(*signature).substr(0, 2);
    // The two algorithms differ only in the case of one letter, so the comparison must stay exact.
    if (algorithm == "ED")
        parsed.prehashed = true;
    else if (algorithm != "Ed")
        return refused(Kind::Algorithm, "Unsupported signature algorithm");
    copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
    copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
    if (!lines[2].starts_with(kTrustedPrefix))
        return refused(Kind::MissingComment, "Missing trusted comment");
    // Owned text, because the line is only a view into the caller's file text.
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = core::decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return refused(global ? Kind::Length : Kind::Encoding, "Invalid global signature line");
    copy_bytes(parsed.global_signature, *global);
    return parsed;
}

}  // namespace talvaro::application_update::detail
