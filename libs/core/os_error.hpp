#pragma once

// The one wording of an operating-system error in the system's messages.

#include <string>

namespace talvaro::core {

// "No such file or directory (os error 2)". Thread-safe (strerror_r).
std::string os_error_text(int error_number);

}  // namespace talvaro::core
