#pragma once

#include <string>

namespace talvaro::shell {

// A failure of the shell's own machinery (a window it could not make, a set-up step that failed),
// with the text the shell reports.
struct ShellError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

}  // namespace talvaro::shell
