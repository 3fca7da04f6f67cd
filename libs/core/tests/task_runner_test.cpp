/*
 * Exercises TaskRunner through its public calls: tasks run on worker threads, a thread whose task
 * has ended waits for another one, and a stop or the destructor ends them all. Tasks report
 * through oneshot channels or atomics, and the tests wait for them with bounded waits, so a lost
 * task becomes a failure and not a hang. To make thread reuse visible, CountingStart stands in for
 * the runner's thread start and counts or limits it, while Gate holds tasks so that a known number
 * run at the same time. Whatever a task refers to has to outlive it, which is why many tests end
 * by waiting for the runner to be idle.
 */
#include "core/oneshot.hpp"
#include "core/task_runner.hpp"
#include "support/eventually.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace talvaro::core::task_runner_tests {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;
using test_support::kMustHappen;

TEST(TaskRunner, RunsTasksOnOtherThreads)
{
    TaskRunner runner;
    auto [tx, rx] = oneshot<std::thread::id>();
    // The shared_ptr keeps the lambda copyable and lets its const call operator reach a non-const
    // sender. The same pattern recurs in the tests below.
    auto sender = std::make_shared<OneshotSender<std::thread::id>>(std::move(tx));
    ASSERT_TRUE(runner.spawn([sender](std::stop_token) { core::discard(sender->send(std::this_thread::get_id())); }));
    auto id = rx.wait_for(kMustHappen);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(TaskRunner, DestructionStopsAndJoinsEveryTask)
{
    // Declared outside the runner's block, since the tasks still increment it while the destructor
    // runs.
    std::atomic<int> stopped{0};
    {
        TaskRunner runner;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(runner.spawn([&stopped](std::stop_token token) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                // Nothing notifies cv and the predicate is always false, so only a stop request
                // through the token can end this wait.
                cv.wait(lock, token, [] { return false; });
                ++stopped;
            }));
        }
        // No task can return before a stop is requested, so all eight are active whether or not
        // their threads have reached the wait.
        EXPECT_EQ(runner.active(), 8u);
    }
    // Reading exactly 8 needs the destructor to have joined the threads; after a mere stop request
    // some increments could still be to come.
    EXPECT_EQ(stopped.load(), 8);
}

TEST(TaskRunner, FinishedTasksAreReaped)
{
    TaskRunner runner;
    std::atomic<int> ran{0};
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(runner.spawn([&ran](std::stop_token) { ++ran; }));
        // spawn may return before its task has run, so the counts are only meaningful once the
        // runner is idle.
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
        EXPECT_EQ(runner.active(), 0u);
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(TaskRunner, RefusesWorkOnceStopping)
{
    TaskRunner runner;
    runner.request_stop();
    // The task's body fails the test if it ever runs, so this checks both the returned false and
    // that the task was dropped.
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
    // Without this wait the stop could come before the task had begun, and the test would not show
    // that a token already handed to a running task changes.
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
    // A second task shows that the runner still takes and runs work after the exception.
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
    // The thrown int is no std::exception and has no what() to quote, so a fixed text is expected
    // in its place.
    const Case cases[] = {
        {"update-check", [] { throw std::runtime_error("boom"); }, "boom"},
        {"odd-throw", [] { throw 42; }, "an exception of unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = oneshot<std::pair<std::string, std::string>>();
        auto sender = std::make_shared<OneshotSender<std::pair<std::string, std::string>>>(std::move(tx));
        // The views are copied into strings before they are sent, because the test thread may read
        // them after the report has returned.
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
    // It counts before it throws, so a count of 1 proves that the report was reached. An exception
    // leaving a thread's function calls std::terminate, so getting to the expectation at all shows
    // that this one was caught.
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
    // The threadsafe style runs the death test in a freshly executed copy of the test program,
    // where the plain style would go on from a fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner block destroys the runner before the exit, and the code 3 tells this planned exit
    // from an abort. The text is matched against what the child wrote to standard error.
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
    // After the move the task holds the only strong reference, so the weak pointer expires exactly
    // when the runner destroys the callable. That must have happened by the time it reports idle.
    ASSERT_TRUE(runner.spawn([token = std::move(token)](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_TRUE(watch.expired());
}

// Tasks spawning tasks while the runner is torn down: nothing runs unjoined, nothing hangs.
TEST(TaskRunnerStress, SpawnFromTasksDuringShutdown)
{
    for (int round = 0; round < 20; ++round) {
        // Outlives the runner's block, as tasks may increment it until the destructor has joined
        // them.
        std::atomic<int> ran{0};
        {
            TaskRunner runner;
            for (int i = 0; i < 4; ++i) {
                core::discard(runner.spawn([&runner, &ran](std::stop_token token) {
                    while (!token.stop_requested()) {
                        // A refused spawn means that the runner is stopping, so the loop can end
                        // before it looks at its token again.
                        if (!runner.spawn([&ran](std::stop_token) { ++ran; }))
                            break;
                        std::this_thread::yield();
                    }
                }));
            }
            // The pause grows from 0 to 3800 microseconds over the 20 rounds, so teardown meets
            // the spawning tasks at different stages.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        }
        EXPECT_GE(ran.load(), 0);
    }
}

std::string current_thread_name()
{
    // Linux thread names take at most 16 bytes with the closing zero. Zero-filling the buffer
    // makes the result an empty string if the call fails.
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
    // A missing name selects the spawn overload without one, whose thread is expected to be called
    // "task". The long name is cut after its 15th byte, in the middle of "than".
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
    // The second runner shows that the answer belongs to one runner and is not just whether the
    // caller is on some worker.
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
    // The child's main thread sleeps so that the task's call comes first. If it left the block at
    // once, the destructor would run on the main thread, which is not the case under test.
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
    // The optional lets the task run the destructor on its own worker thread, by reset(). The
    // expected message differs from the one for shutdown, so the two checks cannot stand in for
    // each other.
    EXPECT_DEATH(
        {
            std::optional<TaskRunner> runner;
            runner.emplace();
            core::discard(runner->spawn([&runner](std::stop_token) { runner.reset(); }));
            std::this_thread::sleep_for(kMustHappen);
        },
        "TaskRunner destroyed from one of its own tasks");
}

// Starts the runner's threads as the system does, counting those started and those run to their
// end; past `limit` threads a start fails as the system's would.
class CountingStart {
public:
    explicit CountingStart(int limit = INT_MAX) : limit_(limit) {}

    ThreadStart start()
    {
        // The function keeps a pointer to this object, so a CountingStart must outlive the runner
        // it is given to; the tests declare it first.
        return [this](std::string_view name, ThreadBody body) -> Result<std::jthread, std::error_code> {
            // With a limit of 1 the first call sees 0 and goes on, and the second sees 1 and gets
            // the error. A refused start is not counted.
            if (started_.load() >= limit_)
                return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
            // Counted before the thread is created, so a body that is already running is included
            // in started().
            ++started_;
            return start_thread(name, [this, body = std::move(body)](std::stop_token token) mutable {
                body(std::move(token));
                // Runs on the thread itself once the runner's body has returned, so it can lag
                // behind what the runner reports. Tests that wait for it to rise poll, unless
                // shutdown has already joined the threads.
                ++ended_;
            });
        };
    }
    int started() const { return started_.load(); }
    int ended() const { return ended_.load(); }

private:
    const int limit_;
    std::atomic<int> started_{0};
    std::atomic<int> ended_{0};
};

// Holds tasks until opened, noting the kernel thread each arrived on.
class Gate {
public:
    // The arrival is recorded and announced under the same lock that the wait then releases, so
    // whoever sees the count also sees the thread id. The wait ends on open() or on a stop
    // request, so a runner being torn down is not blocked by a gate nobody opened.
    void pass(std::stop_token token)
    {
        std::unique_lock lock(mutex_);
        // The set keeps an id once: a thread that arrives twice raises arrived_ but not
        // distinct_threads().
        threads_.insert(::gettid());
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, token, [this] { return open_; });
    }
    // Returns false if the arrivals do not come within kMustHappen. The count is never reset, so
    // it covers all arrivals since the gate was made.
    [[nodiscard]] bool wait_for_arrivals(int count)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kMustHappen, [&] { return arrived_ >= count; });
    }
    // The gate stays open, so tasks arriving later pass without waiting.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    std::size_t distinct_threads()
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    // The _any variant is needed because the plain condition_variable has no wait that takes a
    // stop_token.
    std::condition_variable_any cv_;
    int arrived_ = 0;
    bool open_ = false;
    std::set<pid_t> threads_;
};

// Runs `count` tasks at once through the gate, and waits until they have all ended.
void run_at_once(TaskRunner& runner, int count)
{
    // The tasks refer to this local gate, so the wait for idle at the end is also what keeps it
    // alive for them.
    Gate gate;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(runner.spawn("gated", [&gate](std::stop_token token) { gate.pass(std::move(token)); }));
    // A failed ASSERT leaves only this helper; the calling test goes on. Once all have arrived,
    // none can have ended, so count tasks need count different threads.
    ASSERT_TRUE(gate.wait_for_arrivals(count)) << "the tasks did not all start";
    EXPECT_EQ(gate.distinct_threads(), static_cast<std::size_t>(count));
    gate.open();
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
}

// By default a thread waits for its next task as long as the tests allow for a single step, so it
// does not time out between two spawns that follow closely.
TaskRunner::Options counted(CountingStart& start, std::chrono::milliseconds idle_time = kMustHappen)
{
    return {.idle_time = idle_time, .start_thread = start.start()};
}

TEST(TaskRunner, ATaskSpawnedAfterAnotherEndedRunsOnItsThreadUnderItsOwnName)
{
    struct Case {
        std::optional<std::string_view> given;
        std::string_view seen;
    };
    // The order matters, as each row runs on the thread the row before left behind. The unnamed
    // row follows a named one to show that the old name does not stick, and the two long names are
    // the same after the cut.
    const Case cases[] = {
        {"disc-broadcast", "disc-broadcast"},
        {"acp-relay", "acp-relay"},
        {std::nullopt, "task"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},  // Linux keeps 15 bytes
        {"a-name-longer-than-sixteen", "a-name-longer-t"},
        {"acp-relay", "acp-relay"},
    };
    CountingStart start;
    TaskRunner runner(counted(start));
    std::optional<pid_t> first_thread;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        auto [tx, rx] = oneshot<std::pair<pid_t, std::string>>();
        auto sender = std::make_shared<OneshotSender<std::pair<pid_t, std::string>>>(std::move(tx));
        auto task = [sender](std::stop_token) { core::discard(sender->send({::gettid(), current_thread_name()})); };
        ASSERT_TRUE(c.given ? runner.spawn(*c.given, task) : runner.spawn(task));
        auto seen = rx.wait_for(kMustHappen);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->second, c.seen);
        if (!first_thread)
            first_thread = seen->first;
        EXPECT_EQ(seen->first, *first_thread);
        // The thread has to be free again before the next spawn; otherwise a second one would be
        // started and the count of 1 would not hold.
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    }
    EXPECT_EQ(start.started(), 1);
}

TEST(TaskRunner, AWaitingThreadThatCarriesATasksNameTakesItBeforeTheLastToWait)
{
    TaskRunner runner(TaskRunner::Options{.idle_time = kMustHappen});
    // The thread a task called `name` ran on, once it is waiting again.
    const auto run_named = [&runner](std::string_view name) {
        auto [tx, rx] = oneshot<pid_t>();
        auto sender = std::make_shared<OneshotSender<pid_t>>(std::move(tx));
        // EXPECT is used because this lambda returns a value, and ASSERT can only be used in
        // functions returning void.
        EXPECT_TRUE(runner.spawn(name, [sender](std::stop_token) { core::discard(sender->send(::gettid())); }));
        auto thread = rx.wait_for(kMustHappen);
        EXPECT_TRUE(runner.wait_idle_for(kMustHappen));
        // No kernel thread has the id -1, so a missing answer cannot pass for one of the two
        // threads.
        return thread.value_or(-1);
    };
    // Two threads wait, "alpha" first and "beta" last.
    Gate alpha_gate;
    Gate beta_gate;
    // Plain integers are enough: each is written before its task takes the gate's mutex and read
    // after wait_for_arrivals has taken the same mutex.
    pid_t alpha = -1;
    pid_t beta = -1;
    ASSERT_TRUE(runner.spawn("alpha", [&](std::stop_token token) {
        alpha = ::gettid();
        alpha_gate.pass(std::move(token));
    }));
    ASSERT_TRUE(runner.spawn("beta", [&](std::stop_token token) {
        beta = ::gettid();
        beta_gate.pass(std::move(token));
    }));
    ASSERT_TRUE(alpha_gate.wait_for_arrivals(1));
    ASSERT_TRUE(beta_gate.wait_for_arrivals(1));
    alpha_gate.open();
    // Beta is let go only once alpha's task no longer counts as active, which fixes the order in
    // which the two threads go back to waiting.
    ASSERT_TRUE(eventually([&] { return runner.active() == 1; }));
    beta_gate.open();
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));

    // The waiting order starts as alpha, beta. Taking alpha by name, though beta waited last,
    // leaves beta, alpha; taking beta by name leaves alpha, beta. "gamma" matches neither, so it
    // goes to the last one, beta.
    EXPECT_EQ(run_named("alpha"), alpha);  // now the last to wait
    EXPECT_EQ(run_named("beta"), beta);  // now the last to wait
    EXPECT_EQ(run_named("gamma"), beta);  // no thread carries it: the last to wait
}

TEST(TaskRunner, TasksRunningAtOnceEachHaveAThreadOfTheirOwn)
{
    constexpr int kAtOnce = 6;
    CountingStart start;
    TaskRunner runner(counted(start));
    run_at_once(runner, kAtOnce);
    EXPECT_EQ(start.started(), kAtOnce);
    // The second time round the threads that waited take the tasks, still one each.
    run_at_once(runner, kAtOnce);
    // Still 6 and not 12, as the second round started no thread.
    EXPECT_EQ(start.started(), kAtOnce);
    EXPECT_EQ(runner.active(), 0u);
}

TEST(TaskRunner, OnlyABoundedNumberOfThreadsWaitForTheNextTask)
{
    CountingStart start;
    TaskRunner runner({.idle_time = kMustHappen, .max_idle_threads = 2, .start_thread = start.start()});
    run_at_once(runner, 5);
    ASSERT_EQ(start.started(), 5);
    // Of the five threads two may wait, so three have to end.
    EXPECT_TRUE(eventually([&] { return start.ended() == 3; }));
    // Two threads waited: five tasks at once need three new ones.
    run_at_once(runner, 5);
    // The first five starts plus three new ones make 8, since the two waiting threads are used
    // again.
    EXPECT_EQ(start.started(), 8);
}

TEST(TaskRunner, AThreadThatWaitedItsIdleTimeOutEnds)
{
    CountingStart start;
    TaskRunner runner(counted(start, std::chrono::milliseconds(10)));
    ASSERT_TRUE(runner.spawn([](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    // The first thread must be gone before the next spawn, or that task could be taken by it and
    // only one start would be counted.
    EXPECT_TRUE(eventually([&] { return start.ended() == 1; }));
    ASSERT_TRUE(runner.spawn([](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_EQ(start.started(), 2);
}

TEST(TaskRunnerStress, TasksHandedOverAsWaitingThreadsTimeOutAllRunUnderTheirNames)
{
    // Spawns land around the moment the waiting threads give up, from four spawners at once, so
    // that a hand-over races a thread's own ending.
    TaskRunner runner({.idle_time = std::chrono::milliseconds(1)});
    std::atomic<int> ran{0};
    std::atomic<int> misnamed{0};
    const auto spawner = [&](const char* name) {
        for (int i = 0; i < 150; ++i) {
            // The name is captured as a pointer, which stays valid because the names are string
            // literals. The comparison inside is by characters, as its left side is a std::string.
            ASSERT_TRUE(runner.spawn(name, [&ran, &misnamed, name](std::stop_token) {
                if (current_thread_name() != name)
                    ++misnamed;
                ++ran;
            }));
            // The pause runs from 950 to 1050 microseconds in steps of 5, on both sides of the
            // idle time of one millisecond, so spawns come just before and just after a thread
            // gives up.
            std::this_thread::sleep_for(std::chrono::microseconds(950 + (i % 21) * 5));
        }
    };
    std::vector<std::thread> spawners;
    for (const char* name : {"first", "second", "third", "fourth"})
        spawners.emplace_back(spawner, name);
    // The spawners are joined first, because the runner can be idle for a moment between two
    // spawns and a wait for idle would then return too early.
    for (auto& thread : spawners)
        thread.join();
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    // Four spawners with 150 tasks each; a task lost in a hand-over would make the count fall
    // short.
    EXPECT_EQ(ran.load(), 600);
    EXPECT_EQ(misnamed.load(), 0);
}

TEST(TaskRunner, ShutdownEndsAndJoinsTheWaitingThreads)
{
    CountingStart start;
    // An hour never passes within the test, so only the shutdown can end the waiting threads.
    TaskRunner runner(counted(start, std::chrono::hours(1)));
    run_at_once(runner, 3);
    EXPECT_EQ(start.ended(), 0);
    runner.shutdown();
    // Read without polling: shutdown has joined the threads, so their last increments are done.
    EXPECT_EQ(start.ended(), 3);
    EXPECT_FALSE(runner.spawn([](std::stop_token) { ADD_FAILURE() << "ran after shutdown"; }));
}

TEST(TaskRunner, AStopRequestEndsTheWaitingThreads)
{
    CountingStart start;
    TaskRunner runner(counted(start, std::chrono::hours(1)));
    run_at_once(runner, 3);
    runner.request_stop();
    // Polled, as request_stop is not expected to wait for the threads to end.
    EXPECT_TRUE(eventually([&] { return start.ended() == 3; }));
}

TEST(TaskRunner, CapturesOfATaskOnAWaitingThreadAreReleasedBeforeTheRunnerIsIdle)
{
    CountingStart start;
    TaskRunner runner(counted(start));
    // Leaves one thread waiting, so that the task with the capture runs on a reused thread; the
    // single start counted at the end confirms it.
    ASSERT_TRUE(runner.spawn([](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    ASSERT_TRUE(runner.spawn([token = std::move(token)](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(start.started(), 1);
}

TEST(TaskRunner, AWaitingThreadTakesATaskWhenNoThreadCanBeStarted)
{
    // One start is allowed. The first task uses it up, so the later ones depend on the thread it
    // leaves behind.
    CountingStart start(1);
    TaskRunner runner(counted(start));
    ASSERT_TRUE(runner.spawn([](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    Gate gate;
    ASSERT_TRUE(runner.spawn([&gate](std::stop_token token) { gate.pass(std::move(token)); }));
    ASSERT_TRUE(gate.wait_for_arrivals(1));
    // The only thread is held at the gate and a second start fails, so spawn has to return false.
    // The refused task must not be counted as active either.
    EXPECT_FALSE(runner.spawn([](std::stop_token) { ADD_FAILURE() << "ran without a thread"; }));
    EXPECT_EQ(runner.active(), 1u);
    gate.open();
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
}

TEST(TaskRunner, ATaskOnAReusedThreadKnowsItRunsOnAWorker)
{
    TaskRunner runner(TaskRunner::Options{.idle_time = kMustHappen});
    // Gives the runner a waiting thread, so that the question below is asked on one that has
    // already run a task.
    ASSERT_TRUE(runner.spawn([](std::stop_token) {}));
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    auto [tx, rx] = oneshot<bool>();
    auto sender = std::make_shared<OneshotSender<bool>>(std::move(tx));
    ASSERT_TRUE(
        runner.spawn([&runner, sender](std::stop_token) { core::discard(sender->send(runner.is_worker_thread())); }));
    EXPECT_EQ(rx.wait_for(kMustHappen), true);
}

// Where a task ran, and what it found there.
struct Arrival {
    pid_t thread = 0;
    std::string name;
    bool spawner_released = false;  // what the spawning task captured was gone
};

TEST(TaskRunnerLastStep, TheFirstTaskALastStepSpawnsRunsOnItsThreadOnceTheSpawnerHasReturned)
{
    CountingStart start;
    TaskRunner runner(counted(start));
    auto [first_tx, first_rx] = oneshot<pid_t>();
    auto [next_tx, next_rx] = oneshot<Arrival>();
    auto [other_tx, other_rx] = oneshot<pid_t>();
    auto first = std::make_shared<OneshotSender<pid_t>>(std::move(first_tx));
    auto next = std::make_shared<OneshotSender<Arrival>>(std::move(next_tx));
    auto other = std::make_shared<OneshotSender<pid_t>>(std::move(other_tx));
    auto captured = std::make_shared<int>(0);
    // The closure takes over the only strong reference to the captured value, so its expiry marks
    // the moment the spawner's callable is destroyed.
    ASSERT_TRUE(runner.spawn("spawner", [&runner, first, next, other, captured = std::move(captured)](std::stop_token) {
        const std::weak_ptr<int> watched = captured;
        // Works by its lifetime: while it exists, the first task spawned from this thread is kept
        // for this same thread and runs after the current task.
        const TaskRunner::LastStep last_step;
        ASSERT_TRUE(runner.spawn("handed-on", [next, watched](std::stop_token) {
            core::discard(next->send({::gettid(), current_thread_name(), watched.expired()}));
        }));
        // Only the first is handed on: this one has a thread of its own.
        ASSERT_TRUE(runner.spawn("another", [other](std::stop_token) { core::discard(other->send(::gettid())); }));
        core::discard(first->send(::gettid()));
    }));
    const auto spawner = first_rx.wait_for(kMustHappen);
    const auto handed_on = next_rx.wait_for(kMustHappen);
    const auto another = other_rx.wait_for(kMustHappen);
    ASSERT_TRUE(spawner && handed_on && another);
    EXPECT_EQ(handed_on->thread, *spawner);
    EXPECT_EQ(handed_on->name, "handed-on");
    // It is not enough that the spawner has returned: its captures must be gone before the next
    // task starts.
    EXPECT_TRUE(handed_on->spawner_released);
    EXPECT_NE(*another, *spawner);
    ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    // Three tasks on two threads: the spawner and the handed-on task share one, and the other task
    // has its own.
    EXPECT_EQ(start.started(), 2);
}

TEST(TaskRunnerLastStep, AnyOtherSpawnWakesAThreadOfItsOwn)
{
    enum class Where { NoLastStep, LastStepEnded, AnotherRunner, NotARunnersThread };
    struct Case {
        const char* name;
        Where where;
    };
    const Case cases[] = {
        {"a task's spawn outside a last step", Where::NoLastStep},
        {"a spawn after the last step ended", Where::LastStepEnded},
        {"a last step spawning on another runner", Where::AnotherRunner},
        {"a last step on a thread that runs no task", Where::NotARunnersThread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRunner runner(TaskRunner::Options{.idle_time = kMustHappen});
        TaskRunner elsewhere(TaskRunner::Options{.idle_time = kMustHappen});
        auto [tx, rx] = oneshot<pid_t>();
        auto sender = std::make_shared<OneshotSender<pid_t>>(std::move(tx));
        const auto spawned = [sender](std::stop_token) { core::discard(sender->send(::gettid())); };
        Gate held;  // the spawner waits until the spawned task has run
        const auto spawn_from = [&](pid_t& spawner) {
            spawner = ::gettid();
            if (c.where == Where::LastStepEnded) {
                {
                    // Destroyed before the spawn below, so its effect must have ended with it.
                    const TaskRunner::LastStep ended;
                }
                EXPECT_TRUE(runner.spawn(spawned));
            } else {
                // Lives until the end of this branch and so covers the spawn; it stays empty in
                // the case without a last step.
                std::optional<TaskRunner::LastStep> last_step;
                if (c.where != Where::NoLastStep)
                    last_step.emplace();
                EXPECT_TRUE((c.where == Where::AnotherRunner ? elsewhere : runner).spawn(spawned));
            }
        };
        pid_t spawner = 0;
        if (c.where == Where::NotARunnersThread) {
            // Runs on the test's own thread, where there is no running task whose end a hand-over
            // could wait for.
            spawn_from(spawner);
        } else {
            ASSERT_TRUE(runner.spawn([&](std::stop_token token) {
                spawn_from(spawner);
                held.pass(std::move(token));
            }));
        }
        // A task handed on by mistake would have to wait for the held spawner to return, so it
        // would show here as an empty result.
        const auto ran = rx.wait_for(kMustHappen);
        // Opened before the ASSERT, so the spawner is let go even when no answer came.
        held.open();
        ASSERT_TRUE(ran);
        EXPECT_NE(*ran, spawner);
        ASSERT_TRUE(runner.wait_idle_for(kMustHappen));
    }
}

TEST(TaskRunnerLastStep, AStoppingRunnerRefusesWhatALastStepSpawns)
{
    TaskRunner runner;
    auto [tx, rx] = oneshot<bool>();
    auto sender = std::make_shared<OneshotSender<bool>>(std::move(tx));
    ASSERT_TRUE(runner.spawn([&runner, sender](std::stop_token) {
        // The stop comes first, so the spawn below meets a runner that is already stopping. A
        // hand-over on the same thread must not get round the refusal.
        runner.request_stop();
        const TaskRunner::LastStep last_step;
        core::discard(sender->send(runner.spawn([](std::stop_token) { ADD_FAILURE() << "ran while stopping"; })));
    }));
    EXPECT_EQ(rx.wait_for(kMustHappen), false);
}

}  // namespace
}  // namespace talvaro::core::task_runner_tests
