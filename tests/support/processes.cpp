#include "support/processes.hpp"

#include <fstream>
#include <string>

namespace talvaro::test_support {

std::optional<char> process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces and ')'; the state follows the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    return line[close + 2];
}

bool process_alive(pid_t pid)
{
    const auto state = process_state(pid);
    return state && *state != 'Z' && *state != 'X';
}

}  // namespace talvaro::test_support
