#pragma once

// Standard Base64 (RFC 4648 alphabet) read strictly: padding required, nothing but the alphabet,
// and the unused bits of the last character zero, so every byte string has exactly one text.

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update::detail {

std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace talvaro::application_update::detail
