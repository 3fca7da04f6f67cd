// What a short task costs the task runner: many tasks that end at once, spawned one after another
// (each waits for the one before) and several at a time; wall and process CPU time per task.

#include "core/task_runner.hpp"

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

using talvaro::core::TaskRunner;

constexpr int kTasks = 1000;

std::int64_t now_ns(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Counts tasks down and wakes the spawner when at most `limit` are left running.
class InFlight {
public:
    void started()
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void ended()
    {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        cv_.notify_one();
    }
    void wait_at_most(int limit)
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return running_ <= limit; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int running_ = 0;
};

// Arg: how many tasks may run at once (1 = one after another).
void BM_ShortTasks(benchmark::State& state)
{
    const int at_once = static_cast<int>(state.range(0));
    TaskRunner runner;
    InFlight in_flight;
    std::int64_t wall = 0;
    std::int64_t cpu = 0;
    for (auto _ : state) {
        const std::int64_t wall_start = now_ns(CLOCK_MONOTONIC);
        const std::int64_t cpu_start = now_ns(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < kTasks; ++i) {
            in_flight.wait_at_most(at_once - 1);
            in_flight.started();
            if (!runner.spawn("bench-task", [&in_flight](std::stop_token) { in_flight.ended(); })) {
                state.SkipWithError("spawn refused");
                return;
            }
        }
        in_flight.wait_at_most(0);
        if (!runner.wait_idle_for(std::chrono::seconds(60))) {
            state.SkipWithError("tasks never ended");
            return;
        }
        wall += now_ns(CLOCK_MONOTONIC) - wall_start;
        cpu += now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    }
    const double tasks = static_cast<double>(state.iterations()) * kTasks;
    state.counters["wall_ns_per_task"] = static_cast<double>(wall) / tasks;
    state.counters["cpu_ns_per_task"] = static_cast<double>(cpu) / tasks;
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_ShortTasks)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
