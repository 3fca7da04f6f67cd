/*
 * Counts calls atomically: the first 100 return 0, later ones return -1 with ENOSPC.
 */
#include "support/stalled_write.hpp"

#include <cerrno>

namespace talvaro::test_support {

std::atomic<int> stalled_write_calls{0};

ssize_t write_accepting_no_bytes(int, const void*, std::size_t)
{
    if (++stalled_write_calls > 100) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

}  // namespace talvaro::test_support
