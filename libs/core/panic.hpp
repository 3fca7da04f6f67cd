#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace talvaro::core {

// An unrecoverable error raised by our own code: a broken invariant, a failed assertion. It lives
// here, below every library, so that any of them can panic; the main log installs the hook that
// writes "application panic" (logging/main_logger.hpp).
struct PanicInfo {
    std::string_view file;  // the source file, as compiled in
    std::uint32_t line = 0;
    std::string_view message;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Prints "panicked at <file>:<line>:\n<message>\n" to standard error.
void default_panic_hook(const PanicInfo& info);

// Replaces the process's panic hook.
void set_panic_hook(PanicHook hook);
// Removes the current panic hook and returns it; the default hook takes its place.
PanicHook take_panic_hook();

// Runs the panic hook on the calling thread, then aborts the process. A panic raised while the
// hook runs aborts at once.
[[noreturn]] void report_panic(const char* file, std::uint32_t line, std::string_view message) noexcept;

}  // namespace talvaro::core

// Panics at the caller's source location with `message`.
#define TALVARO_PANIC(message) ::talvaro::core::report_panic(__FILE__, __LINE__, (message))
