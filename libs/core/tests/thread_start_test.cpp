#include "core/thread_start.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace talvaro::core {
namespace {

TEST(StartThread, RunsTheBodyOnAThreadOfItsOwnThatTheHandleJoins)
{
    std::atomic<bool> ran{false};
    std::thread::id runner;
    {
        auto started = start_thread([&] {
            runner = std::this_thread::get_id();
            ran = true;
        });
        ASSERT_TRUE(started.has_value()) << started.error().message();
        EXPECT_TRUE(started->joinable());
    }
    EXPECT_TRUE(ran);
    EXPECT_NE(runner, std::this_thread::get_id());
}

}  // namespace
}  // namespace talvaro::core
