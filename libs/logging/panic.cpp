/*
 * Reports a panic through one replaceable hook and then aborts the process. The hook slot is
 * shared by all threads under a mutex: set and take change its content, and report_panic runs what
 * it finds there.
 */
#include "logging/panic.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace talvaro::logging {
namespace {

std::mutex& hook_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty means the default hook.
PanicHook& hook_slot()
{
    static PanicHook hook;
    return hook;
}

// Per thread and never reset: a panic raised inside the hook goes straight to abort instead of
// recursing.
thread_local bool t_panicking = false;

}  // namespace

void default_panic_hook(const PanicInfo& info)
{
    std::string report = "panicked at ";
    report += info.file;
    report += ':';
    report += std::to_string(info.line);
    report += ":\n";
    report += info.message;
    report += '\n';
    while (::write(STDERR_FILENO, report.data(), report.size()) < 0 && errno == EINTR) {
    }
}

void set_panic_hook(PanicHook hook)
{
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

PanicHook take_panic_hook()
{
    std::lock_guard lock(hook_mutex());
    // The slot is left empty, yet the caller gets a callable hook, so a new hook can chain to it
    // unchecked.
    PanicHook hook = std::exchange(hook_slot(), PanicHook{});
    return hook ? hook : PanicHook(default_panic_hook);
}

void report_panic(const char* file, std::uint32_t line, std::string_view message) noexcept
{
    if (!t_panicking) {
        t_panicking = true;
        try {
            PanicHook hook;
            {
                std::lock_guard lock(hook_mutex());
                // Copied so that the hook runs unlocked and may itself set or take a hook without
                // deadlock.
                hook = hook_slot();
            }
            const PanicInfo info{file != nullptr ? file : "", line, message};
            if (hook)
                hook(info);
            else
                default_panic_hook(info);
        } catch (...) {
        }
    }
    std::abort();
}

}  // namespace talvaro::logging
