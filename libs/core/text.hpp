#pragma once

#include <cstddef>
#include <string_view>

namespace talvaro::core {

// `text` without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view trim_whitespace(std::string_view text) noexcept;

// The byte length of the Unicode white-space character (White_Space property, UTF-8) at the
// front of `text`, or 0 when it starts with anything else.
std::size_t leading_unicode_white_space(std::string_view text) noexcept;

}  // namespace talvaro::core
