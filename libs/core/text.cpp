#include "core/text.hpp"

#include <array>

namespace talvaro::core {

std::string_view trim_whitespace(std::string_view text) noexcept
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::size_t leading_unicode_white_space(std::string_view text) noexcept
{
    static constexpr std::array<std::string_view, 19> kWide = {
        "\xc2\x85", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007",   "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    if (text.empty())
        return 0;
    if (std::string_view(" \t\n\r\f\v").find(text.front()) != std::string_view::npos)
        return 1;
    for (const auto wide : kWide) {
        if (text.starts_with(wide))
            return wide.size();
    }
    return 0;
}

}  // namespace talvaro::core
