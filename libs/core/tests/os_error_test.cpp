/*
 * Checks three small helpers: the text for a system error number, a guard that acts on leaving its
 * scope, and the naming of a thread.
 */
#include "core/os_error.hpp"
#include "core/scope_guard.hpp"
#include "core/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <string>
#include <thread>

namespace talvaro::core {
namespace {

TEST(OsErrorText, NamesTheErrorAndItsNumber)
{
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(ScopeGuard, RunsOnScopeExitUnlessDisarmed)
{
    int undone = 0;
    {
        ScopeGuard guard([&] { ++undone; });
    }
    EXPECT_EQ(undone, 1);
    {
        ScopeGuard guard([&] { ++undone; });
        guard.disarm();
    }
    // Still 1 from the first block: the disarmed guard did nothing.
    EXPECT_EQ(undone, 1);
}

TEST(ThreadName, IsSeenByTheSystemAndCutToFifteenBytes)
{
    std::string seen;
    // Uses a thread of its own so that the name of the test's thread stays as it is.
    std::thread([&] {
        // Linux keeps 15 bytes and a closing null, so the 26 characters end after "longer-t".
        set_current_thread_name("a-name-longer-than-fifteen");
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    }).join();
    EXPECT_EQ(seen, "a-name-longer-t");
}

}  // namespace
}  // namespace talvaro::core
