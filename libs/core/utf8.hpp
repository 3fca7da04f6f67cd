#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvaro::core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the same output as the
// usual lossy decoders). Valid input is returned unchanged.
std::string decode_lossy(std::string_view bytes);

// One scalar value read from the front of a byte run.
struct DecodedScalar {
    char32_t scalar;  // U+FFFD for an ill-formed subpart
    std::size_t length;  // bytes read: the sequence, or the maximal ill-formed subpart (at least 1)
};

// The scalar value that starts at `at` (which must be inside `bytes`). An ill-formed sequence
// never stands for a character: it reads as U+FFFD over its maximal ill-formed subpart, the same
// units `decode_lossy` replaces.
DecodedScalar decode_scalar(std::string_view bytes, std::size_t at) noexcept;

}  // namespace talvaro::core
