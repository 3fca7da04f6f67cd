/*
 * Names the calling thread through pthreads, cutting the name to what the buffer holds.
 */
#include "core/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace talvaro::core {

void set_current_thread_name(std::string_view name) noexcept
{
    char buffer[16];
    const std::size_t length = std::min(name.size(), sizeof buffer - 1);
    // A string_view need not end in a null byte, so the terminator is added by hand.
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    ::pthread_setname_np(::pthread_self(), buffer);
}

}  // namespace talvaro::core
