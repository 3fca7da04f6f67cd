#include "core/oneshot.hpp"
#include "core/task_runner.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace talvaro::core::task_runner_tests {
namespace {

using namespace std::chrono_literals;

using test_support::kMustHappen;

TEST(TaskRunner, RunsTasksOnOtherThreads)
{
    TaskRunner runner;
    auto [tx, rx] = oneshot<std::thread::id>();
    auto sender = std::make_shared<OneshotSender<std::thread::id>>(std::move(tx));
    ASSERT_TRUE(runner.spawn([sender](std::stop_token) { core::discard(sender->send(std::this_thread::get_id())); }));
    auto id = rx.wait_for(kMustHappen);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(TaskRunner, DestructionStopsAndJoinsEveryTask)
{
    std::atomic<int> stopped{0};
    {
        TaskRunner runner;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(runner.spawn([&stopped](std::stop_token token) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                cv.wait(lock, token, [] { return false; });
                ++stopped;
            }));
        }
        EXPECT_EQ(runner.active(), 8u);
    }
    EXPECT_EQ(stopped.load(), 8);
}

TEST(TaskRunner, FinishedTasksAreReaped)
{
    TaskRunner runner;
    std::atomic<int> ran{0};
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(runner.spawn([&ran](std::stop_token) { ++ran; }));
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
        EXPECT_EQ(runner.active(), 0u);
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(TaskRunner, RefusesWorkOnceStopping)
{
    TaskRunner runner;
    runner.request_stop();
    EXPECT_FALSE(runner.spawn([](std::stop_token) { ADD_FAILURE() << "ran after stop"; }));
    runner.shutdown();
    EXPECT_FALSE(runner.spawn([](std::stop_token) {}));
}

TEST(TaskRunner, TaskSeesStopRequestedAfterItStarted)
{
    TaskRunner runner;
    auto [started_tx, started_rx] = oneshot<int>();
    auto [done_tx, done_rx] = oneshot<bool>();
    auto started = std::make_shared<OneshotSender<int>>(std::move(started_tx));
    auto done = std::make_shared<OneshotSender<bool>>(std::move(done_tx));
    ASSERT_TRUE(runner.spawn([started, done](std::stop_token token) {
        core::discard(started->send(1));
        while (!token.stop_requested())
            std::this_thread::sleep_for(1ms);
        core::discard(done->send(true));
    }));
    ASSERT_TRUE(started_rx.wait_for(kMustHappen));
    runner.request_stop();
    EXPECT_EQ(done_rx.wait_for(kMustHappen), true);
}

TEST(TaskRunner, EscapingExceptionIsSwallowed)
{
    TaskRunner runner;
    ASSERT_TRUE(runner.spawn([](std::stop_token) { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(runner.spawn([&ran](std::stop_token) { ran = true; }));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_TRUE(ran);
}

TEST(TaskRunner, EscapingExceptionIsReportedWithTheTasksNameAndTheRunnerGoesOn)
{
    struct Case {
        std::string_view name;
        std::function<void()> raise;
        std::string_view what;
    };
    const Case cases[] = {
        {"update-check", [] { throw std::runtime_error("boom"); }, "boom"},
        {"odd-throw", [] { throw 42; }, "an exception of unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<std::pair<std::string, std::string>>();
        auto sender = std::make_shared<OneshotSender<std::pair<std::string, std::string>>>(std::move(tx));
        TaskRunner runner([sender](std::string_view task, std::string_view what) {
            core::discard(sender->send({std::string(task), std::string(what)}));
        });
        ASSERT_TRUE(runner.spawn(c.name, [raise = c.raise](std::stop_token) { raise(); }));
        EXPECT_EQ(rx.wait_for(kMustHappen), std::make_pair(std::string(c.name), std::string(c.what)));
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
        std::atomic<bool> ran{false};
        ASSERT_TRUE(runner.spawn([&ran](std::stop_token) { ran = true; }));
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
        EXPECT_TRUE(ran);
    }
}

TEST(TaskRunner, AReportThatThrowsDoesNotEndTheProcess)
{
    std::atomic<int> reports{0};
    TaskRunner runner([&reports](std::string_view, std::string_view) {
        ++reports;
        throw std::runtime_error("the report fails too");
    });
    ASSERT_TRUE(runner.spawn([](std::stop_token) { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_EQ(reports.load(), 1);
}

TEST(TaskRunnerDeathTest, WithoutAReportAnEscapingExceptionIsWrittenToStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                TaskRunner runner;
                core::discard(runner.spawn("doomed", [](std::stop_token) { throw std::runtime_error("boom"); }));
                core::discard(runner.wait_idle_for(kMustHappen));
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "task \"doomed\" ended by an exception: boom");
}

TEST(TaskRunner, CapturesAreReleasedWhenTheTaskEnds)
{
    TaskRunner runner;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    ASSERT_TRUE(runner.spawn([token = std::move(token)](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_TRUE(watch.expired());
}

// Tasks spawning tasks while the runner is torn down: nothing runs unjoined, nothing hangs.
TEST(TaskRunnerStress, SpawnFromTasksDuringShutdown)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0};
        {
            TaskRunner runner;
            for (int i = 0; i < 4; ++i) {
                core::discard(runner.spawn([&runner, &ran](std::stop_token token) {
                    while (!token.stop_requested()) {
                        if (!runner.spawn([&ran](std::stop_token) { ++ran; }))
                            break;
                        std::this_thread::yield();
                    }
                }));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        }
        EXPECT_GE(ran.load(), 0);
    }
}

std::string current_thread_name()
{
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

TEST(TaskRunner, WorkersCarryTheirNames)
{
    struct Case {
        std::optional<std::string_view> given;
        std::string_view seen;
    };
    const Case cases[] = {
        {std::nullopt, "task"},
        {"acp-relay", "acp-relay"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},  // Linux keeps 15 bytes
    };
    TaskRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        auto [tx, rx] = oneshot<std::string>();
        auto sender = std::make_shared<OneshotSender<std::string>>(std::move(tx));
        auto task = [sender](std::stop_token) { core::discard(sender->send(current_thread_name())); };
        ASSERT_TRUE(c.given ? runner.spawn(*c.given, task) : runner.spawn(task));
        EXPECT_EQ(rx.wait_for(kMustHappen), std::string(c.seen));
    }
}

TEST(TaskRunner, KnowsItsOwnWorkerThreads)
{
    TaskRunner runner;
    TaskRunner other;
    EXPECT_FALSE(runner.is_worker_thread());
    auto [tx, rx] = oneshot<std::pair<bool, bool>>();
    auto sender = std::make_shared<OneshotSender<std::pair<bool, bool>>>(std::move(tx));
    ASSERT_TRUE(runner.spawn([&runner, &other, sender](std::stop_token) {
        core::discard(sender->send({runner.is_worker_thread(), other.is_worker_thread()}));
    }));
    EXPECT_EQ(rx.wait_for(kMustHappen), std::make_pair(true, false));
}

// A task waiting for its own runner would hang forever: the runner ends the process instead,
// with a message, whatever the build type.
TEST(TaskRunnerDeathTest, ShuttingDownFromItsOwnTaskFailsLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TaskRunner runner;
            core::discard(runner.spawn([&runner](std::stop_token) { runner.shutdown(); }));
            std::this_thread::sleep_for(kMustHappen);
        },
        "TaskRunner shut down from one of its own tasks");
}

TEST(TaskRunnerDeathTest, DestroyingFromItsOwnTaskFailsLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::optional<TaskRunner> runner;
            runner.emplace();
            core::discard(runner->spawn([&runner](std::stop_token) { runner.reset(); }));
            std::this_thread::sleep_for(kMustHappen);
        },
        "TaskRunner destroyed from one of its own tasks");
}

}  // namespace
}  // namespace talvaro::core::task_runner_tests
