/*
 * Checks what a panic reports and how it ends the process. Panics run in a child process, whose
 * end and standard error the test then examines. The hook is shared by the whole process, so hooks
 * set in a child go with it, and the test that sets one here takes it back.
 */
#include "core/panic.hpp"
#include "core/result.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace talvaro::core {
namespace {

using test_support::run_in_child;

// Writes straight to the descriptor, so no text waits in a buffer when the process aborts.
void write_report(std::string_view text)
{
    core::discard(::write(STDERR_FILENO, text.data(), text.size()));
}

TEST(Panic, DefaultHookReportsLocationAndMessage)
{
    const auto child = run_in_child([] {
        default_panic_hook(PanicInfo{"src/a.cpp", 42, "it broke"});
        return 0;
    });
    ASSERT_TRUE(child.exited_with(0));
    EXPECT_EQ(child.standard_error, "panicked at src/a.cpp:42:\nit broke\n");
}

TEST(Panic, RunsTheInstalledHookOnceAndAborts)
{
    // Must stay directly above the line that panics, or the expected number is off.
    const int line = __LINE__ + 1;  // the line of the panic below
    const auto raise = [] { TALVARO_PANIC("bad state"); };
    const auto child = run_in_child([&] {
        set_panic_hook([](const PanicInfo& info) {
            write_report(std::string(info.file) + "|" + std::to_string(info.line) + "|" + std::string(info.message) +
                         "\n");
        });
        raise();
        return 0;
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    EXPECT_EQ(child.standard_error, std::string(__FILE__) + "|" + std::to_string(line) + "|bad state\n");
}

TEST(Panic, PanicInsideTheHookAbortsWithoutRecursing)
{
    const auto child = run_in_child([]() -> int {
        set_panic_hook([](const PanicInfo& info) {
            write_report(std::string(info.message) + "\n");
            // The report expected holds "first" alone, so this panic must not enter the hook
            // again.
            TALVARO_PANIC("second");
        });
        TALVARO_PANIC("first");
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    EXPECT_EQ(child.standard_error, "first\n");
}

TEST(Panic, TakeHookReturnsTheCurrentHookAndRestoresTheDefault)
{
    int calls = 0;
    set_panic_hook([&calls](const PanicInfo&) { ++calls; });
    const PanicHook taken = take_panic_hook();
    taken(PanicInfo{});
    EXPECT_EQ(calls, 1);

    // The first take left the default hook in place. The target call gives null unless the stored
    // type is exactly the one asked for, hence the check before the pointer is followed.
    const PanicHook default_hook = take_panic_hook();
    ASSERT_NE(default_hook.target<void (*)(const PanicInfo&)>(), nullptr);
    EXPECT_EQ(*default_hook.target<void (*)(const PanicInfo&)>(), &default_panic_hook);
}

}  // namespace
}  // namespace talvaro::core
