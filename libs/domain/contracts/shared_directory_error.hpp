#pragma once

#include <string>
#include <system_error>

namespace talvaro::domain {

// A failure of the Host's shared directories: an operating-system style kind and its text, which
// the interface shows. Defined here so that the agent client's errors can keep it as their cause.
struct SharedDirectoryError {
    std::errc kind = std::errc::operation_not_supported;
    std::string message;
    const std::string& display() const { return message; }
};

}  // namespace talvaro::domain
