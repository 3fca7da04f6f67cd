#pragma once

#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::codex::detail {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace talvaro::agent_runtimes::codex::detail
