#include "core/os_error.hpp"

#include <string.h>

namespace talvaro::core {

std::string os_error_text(int error_number)
{
    char buffer[256];
    // GNU strerror_r: returns the text, in `buffer` or in a static string of its own.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace talvaro::core
