/*
 * Converts between bytes and padded Base64 text. Both directions pass through a 24-bit group,
 * three bytes or four characters with the first in the highest bits. The buffer functions do the
 * work, and the string functions allocate room, call them and, when decoding, trim the result.
 */
#include "core/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace talvaro::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values()
{
    std::array<std::int8_t, 256> values{};
    // -1 marks every character outside the alphabet, "=" included, which is how misplaced padding
    // gets refused.
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto kValues = make_values();

}  // namespace

void encode_base64_into(std::string_view bytes, char* out) noexcept
{
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // n bytes fill n + 1 characters: the single byte "M" (0x4D) gives "TQ" and two "=".
        for (std::size_t j = 0; j < 4; ++j)
            *out++ = j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
}

std::optional<std::size_t> decode_base64_into(std::string_view text, char* out) noexcept
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // At most two "=" count as padding; in "A===" the remaining one is looked up as data and
    // fails.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint32_t value = 0;
            if (j < data_chars) {
                const auto v = kValues[static_cast<unsigned char>(text[i + j])];
                if (v < 0)
                    return std::nullopt;
                value = static_cast<std::uint32_t>(v);
            }
            group = (group << 6) | value;
        }
        // Two characters carry one byte, three carry two. "TQ==" makes the group 0x4D0000 and
        // yields "M", while "TR==" makes 0x4D1000 and is refused for its leftover bit.
        const std::size_t count = data_chars - 1;
        // The bits beyond the last whole byte must be zero.
        if (count == 1 && (group & 0xFFFF) != 0)
            return std::nullopt;
        if (count == 2 && (group & 0xFF) != 0)
            return std::nullopt;
        out[written++] = static_cast<char>((group >> 16) & 0xFF);
        if (count >= 2)
            out[written++] = static_cast<char>((group >> 8) & 0xFF);
        if (count >= 3)
            out[written++] = static_cast<char>(group & 0xFF);
    }
    return written;
}

std::string encode_base64(std::string_view bytes)
{
    std::string text(base64_encoded_size(bytes.size()), '\0');
    encode_base64_into(bytes, text.data());
    return text;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    std::string bytes(base64_decoded_capacity(text.size()), '\0');
    const auto written = decode_base64_into(text, bytes.data());
    if (!written)
        return std::nullopt;
    // The capacity counts padding as data: "TQ==" reserves 3 bytes and keeps 1.
    bytes.resize(*written);
    return bytes;
}

}  // namespace talvaro::core
