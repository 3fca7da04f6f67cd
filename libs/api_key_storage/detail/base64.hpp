#pragma once

#include "api_key_storage/detail/wiped_buffer.hpp"

#include <optional>
#include <string_view>

namespace talvaro::api_key_storage {

// Both directions carry the master key and its text among other bytes, so every buffer they make
// (the result, and the scratch copies of a failed or re-checked decoding) is wiped when dropped.

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
WipedBuffer encode_base64(std::string_view bytes);

// Canonical input only: the length is a multiple of four, padding only at the end, and the bits
// that padding leaves over are zero. Anything else is none.
std::optional<WipedBuffer> decode_base64(std::string_view text);

}  // namespace talvaro::api_key_storage
