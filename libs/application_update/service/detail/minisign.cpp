#include "application_update/service/detail/minisign.hpp"

#include "application_update/service/detail/base64.hpp"

#include <algorithm>
#include <cstring>

namespace talvaro::application_update::detail {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from)
{
    std::memcpy(to.data(), from.data(), N);
}

// The length in bytes of the white space character `text` begins with, or 0.
std::size_t leading_space(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return 0;
    const auto b0 = byte(0);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D))
        return 1;
    if (text.size() >= 2 && b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2;
    if (text.size() >= 3) {
        const auto b1 = byte(1);
        const auto b2 = byte(2);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)  // U+1680
            return 3;
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F)  // U+205F
            return 3;
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80)  // U+3000
            return 3;
    }
    return 0;
}

// The length of the white space character `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) noexcept
{
    for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
        const auto tail = text.substr(text.size() - length);
        if (leading_space(tail) == length)
            return length;
    }
    return 0;
}

}  // namespace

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

core::Result<MinisignPublicKey, std::string> parse_public_key_line(std::string_view line)
{
    const auto bytes = decode_base64(line);
    if (!bytes)
        return std::unexpected(std::string("Invalid public key encoding"));
    if (bytes->size() != 42)
        return std::unexpected(std::string("Invalid public key length"));
    if (bytes->substr(0, 2) != "Ed")
        return std::unexpected(std::string("Unsupported public key algorithm"));
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

core::Result<MinisignSignature, std::string> parse_signature_file(std::string_view text)
{
    const auto lines = split_lines(text);
    if (lines.size() < 4)
        return std::unexpected(std::string("Incomplete signature file"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("Missing untrusted comment"));
    const auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != 74)
        return std::unexpected(std::string("Invalid signature line"));
    MinisignSignature parsed;
    const auto algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm == "ED")
        parsed.prehashed = true;
    else if (algorithm != "Ed")
        return std::unexpected(std::string("Unsupported signature algorithm"));
    copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
    copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
    if (!lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("Missing trusted comment"));
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("Invalid global signature line"));
    copy_bytes(parsed.global_signature, *global);
    return parsed;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept
{
    while (const auto n = leading_space(text))
        text.remove_prefix(n);
    while (const auto n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

}  // namespace talvaro::application_update::detail
