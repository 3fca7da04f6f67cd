/*
 * Keeps one process-wide panic hook behind a mutex and runs it when a panic is reported.
 * Installing and taking a hook change the slot under the lock; reporting copies the hook out,
 * calls it unlocked, then aborts. A per-thread flag keeps a panic raised inside the hook from
 * running it again.
 */
#include "core/panic.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace talvaro::core {
namespace {

// The process's one panic hook, as std::set_terminate has one terminate handler.
struct HookSlot {
    std::mutex mutex;
    PanicHook hook;  // empty means the default hook
};

HookSlot& hook_slot()
{
    // Never destroyed: a thread still running while the statics are torn down may panic.
    static HookSlot* const slot = new HookSlot;
    return *slot;
}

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
    while (::write(STDERR_FILENO, report.data(), report.size()) < 0 && errno == EINTR) {}
}

void set_panic_hook(PanicHook hook)
{
    auto& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

PanicHook take_panic_hook()
{
    auto& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    // Exchanged, not just moved out: a moved-from std::function need not be empty, and empty is
    // what selects the default hook.
    PanicHook hook = std::exchange(slot.hook, PanicHook{});
    return hook ? hook : PanicHook(default_panic_hook);
}

void report_panic(const char* file, std::uint32_t line, std::string_view message) noexcept
{
    if (!t_panicking) {
        t_panicking = true;
        try {
            PanicHook hook;
            {
                auto& slot = hook_slot();
                std::lock_guard lock(slot.mutex);
                // A copy, so that the hook runs without the mutex; one that calls set_panic_hook
                // would otherwise deadlock.
                hook = slot.hook;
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

}  // namespace talvaro::core
