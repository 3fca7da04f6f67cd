#pragma once

#include "api_key_storage/detail/wiped_buffer.hpp"

#include <optional>
#include <string_view>

namespace talvaro::api_key_storage {

// The core's strict Base64 (core/base64.hpp) into wiped buffers: both directions carry the master
// key and its text among other bytes, so every buffer they make (the result, and the bytes of a
// refused decoding) is wiped when dropped.
WipedBuffer encode_base64(std::string_view bytes);

// Canonical input only; anything else is none.
std::optional<WipedBuffer> decode_base64(std::string_view text);

}  // namespace talvaro::api_key_storage
