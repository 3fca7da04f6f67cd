#include "core/text.hpp"

namespace talvaro::core {

std::string_view trim_whitespace(std::string_view text) noexcept
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace talvaro::core
