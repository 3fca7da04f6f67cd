#pragma once

#include <string_view>

namespace talvaro::core {

// `text` without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view trim_whitespace(std::string_view text) noexcept;

}  // namespace talvaro::core
