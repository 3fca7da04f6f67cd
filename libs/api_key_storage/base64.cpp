/*
 * Encodes bytes as padded Base64 and decodes it strictly, so that a byte string has exactly one
 * accepted text. Both directions pass three bytes or four characters at a time through a 24-bit
 * number. Encoding looks characters up in kAlphabet, and decoding uses kValues, the inverse table
 * built from it at compile time.
 */
#include "api_key_storage/base64.hpp"

#include <array>
#include <cstdint>

namespace talvaro::api_key_storage {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value -1 marks a byte outside the alphabet, '=' included. Indexes go through unsigned char
// because a plain char may be negative.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

std::string encode_base64(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The single byte "M" (0x4D) makes the group 0x4D0000, whose top two sextets are 19 and
        // 16, giving "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            // Only the end of the last group may be padding; an '=' elsewhere meets -1 in kValues
            // and is refused.
            if (text[i + 3] == '=')
                padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::int8_t value = 0;
            if (j < 4 - padding) {
                value = kValues[static_cast<unsigned char>(text[i + j])];
                if (value < 0)
                    return std::nullopt;
            }
            // Padded places shift in six zero bits, so the group is 24 bits wide in each case.
            // "TR==" gives 0x4D1000 and is refused below for its low 16 bits; "TQ==" gives
            // 0x4D0000 and passes.
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Padding must leave zero bits behind, or two texts would decode to the same bytes.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return std::nullopt;
        bytes += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2)
            bytes += static_cast<char>(group >> 8 & 0xff);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xff);
    }
    return bytes;
}

}  // namespace talvaro::api_key_storage
