/*
 * Trims and classifies white space at the ends of UTF-8 text, either by an ASCII set or by Unicode
 * scalars decoded one at a time. No text is copied: the results are views that need the caller's
 * bytes alive.
 */
#include "core/text.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace talvaro::core {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// The longest UTF-8 encoding of a white-space character (U+1680 and up take three bytes).
constexpr std::size_t kLongestWhiteSpace = 3;

}  // namespace

std::string_view trim_whitespace(std::string_view text) noexcept
{
    const auto first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos)
        return {};
    // A non-space character exists here, so the second search succeeds too: " ab " gives first 1,
    // last 2 and a length of 2.
    return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

bool is_unicode_white_space(char32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t leading_unicode_white_space(std::string_view text) noexcept
{
    if (text.empty())
        return 0;
    // U+FFFD, what an ill-formed subpart reads as, is not white space.
    const auto [scalar, length] = decode_scalar(text, 0);
    return is_unicode_white_space(scalar) ? length : 0;
}

std::size_t trailing_unicode_white_space(std::string_view text) noexcept
{
    // Tries ever longer endings until one is a single white-space character from its first byte to
    // its last. U+3000 is E3 80 80: the endings 80 and 80 80 are ill-formed, and the third try
    // matches.
    for (std::size_t length = 1; length <= std::min(kLongestWhiteSpace, text.size()); ++length) {
        if (leading_unicode_white_space(text.substr(text.size() - length)) == length)
            return length;
    }
    return 0;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept
{
    while (const auto length = leading_unicode_white_space(text))
        text.remove_prefix(length);
    while (const auto length = trailing_unicode_white_space(text))
        text.remove_suffix(length);
    return text;
}

bool is_blank(std::string_view text) noexcept
{
    return trim_unicode_white_space(text).empty();
}

}  // namespace talvaro::core
