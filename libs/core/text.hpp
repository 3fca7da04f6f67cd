#pragma once

#include <cstddef>
#include <string_view>

namespace talvaro::core {

// `text` without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view trim_whitespace(std::string_view text) noexcept;

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t scalar) noexcept;

// The byte length of the Unicode white-space character (White_Space property, UTF-8) at the
// front of `text`, or 0 when it starts with anything else. Ill-formed UTF-8 is never white space.
std::size_t leading_unicode_white_space(std::string_view text) noexcept;

// The same for the character `text` ends with.
std::size_t trailing_unicode_white_space(std::string_view text) noexcept;

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// Whether `text` holds nothing but Unicode white space (an empty text is blank).
bool is_blank(std::string_view text) noexcept;

}  // namespace talvaro::core
