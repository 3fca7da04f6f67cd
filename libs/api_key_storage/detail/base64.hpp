#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::api_key_storage {

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string encode_base64(std::string_view bytes);

// Canonical input only: the length is a multiple of four, padding only at the end, and the bits
// that padding leaves over are zero. Anything else is none.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace talvaro::api_key_storage
