#pragma once

// A write(2) stand-in for a file that accepts no bytes. After 100 calls it fails for good (ENOSPC),
// so a writer that keeps retrying ends instead of hanging its test.

#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace talvaro::test_support {

// Calls made to write_accepting_no_bytes; a test sets it to 0 before it starts.
extern std::atomic<int> stalled_write_calls;

ssize_t write_accepting_no_bytes(int fd, const void* bytes, std::size_t size);

}  // namespace talvaro::test_support
