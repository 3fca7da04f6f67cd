#pragma once

#include <string>
#include <string_view>

namespace talvaro::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the same output as the
// usual lossy decoders). Valid input is returned unchanged.
std::string decode_lossy(std::string_view bytes);

}  // namespace talvaro::core
