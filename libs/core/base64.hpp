#pragma once

// Standard Base64 (RFC 4648 alphabet) with "=" padding, read strictly: the length a multiple of
// four, padding only at the end, nothing but the alphabet and the bits that padding leaves over
// zero, so every byte string has exactly one text and two texts never decode to the same bytes.
// The forms writing into a caller's buffer make no copy of their own, for callers that must wipe
// every copy of a secret.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::core {

constexpr std::size_t base64_encoded_size(std::size_t byte_count) noexcept
{
    return (byte_count + 2) / 3 * 4;
}

// The most bytes a text of `text_size` characters can stand for.
constexpr std::size_t base64_decoded_capacity(std::size_t text_size) noexcept
{
    return text_size / 4 * 3;
}

// Writes exactly base64_encoded_size(bytes.size()) characters to `out`.
void encode_base64_into(std::string_view bytes, char* out) noexcept;

// Writes the bytes of canonical text to `out` (room for base64_decoded_capacity(text.size())) and
// answers how many; none for anything else, after which `out` may hold some bytes already.
std::optional<std::size_t> decode_base64_into(std::string_view text, char* out) noexcept;

std::string encode_base64(std::string_view bytes);
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace talvaro::core
