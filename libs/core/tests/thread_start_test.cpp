#include "core/thread_start.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <string_view>

namespace talvaro::core {
namespace {

TEST(StartThread, RunsTheBodyOnAThreadOfItsOwnThatTheHandleJoins)
{
    std::atomic<bool> ran{false};
    std::thread::id runner;
    {
        auto started = start_thread("test", [&](std::stop_token) {
            runner = std::this_thread::get_id();
            ran = true;
        });
        ASSERT_TRUE(started.has_value()) << started.error().message();
        EXPECT_TRUE(started->joinable());
    }
    EXPECT_TRUE(ran);
    EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(StartThread, NamesTheThreadBeforeTheBodyRuns)
{
    struct Case {
        std::string_view given;
        std::string_view seen;
    };
    constexpr Case kCases[] = {
        {"acp-read", "acp-read"}, {"a-name-longer-than-fifteen", "a-name-longer-t"},  // Linux keeps 15 bytes
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.given);
        std::string seen;
        {
            auto started = start_thread(c.given, [&seen](std::stop_token) {
                char name[16] = {};
                ::pthread_getname_np(::pthread_self(), name, sizeof name);
                seen = name;
            });
            ASSERT_TRUE(started.has_value());
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(StartThread, HandsTheBodyTheHandlesStopSignal)
{
    std::atomic<bool> stopped{false};
    {
        auto started = start_thread("test", [&stopped](std::stop_token token) {
            while (!token.stop_requested())
                std::this_thread::yield();
            stopped = true;
        });
        ASSERT_TRUE(started.has_value());
    }
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace talvaro::core
