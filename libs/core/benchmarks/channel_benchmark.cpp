// Hand-off latency and throughput of core channels between two threads.

#include "core/channel.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using talvaro::core::channel;
using talvaro::core::Receiver;
using talvaro::core::Sender;
using talvaro::core::unbounded_channel;

constexpr int kBatch = 200'000;

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::pair<Sender<std::uint64_t>, Receiver<std::uint64_t>> make_channel(std::int64_t capacity)
{
    return capacity == 0 ? unbounded_channel<std::uint64_t>()
                         : channel<std::uint64_t>(static_cast<std::size_t>(capacity));
}

// One producer floods, one consumer takes values one by one. Arg: capacity (0 = unbounded).
void BM_Throughput(benchmark::State& state)
{
    for (auto _ : state) {
        auto [tx, rx] = make_channel(state.range(0));
        std::thread producer([tx = std::move(tx)] {
            for (std::uint64_t i = 0; i < kBatch; ++i)
                talvaro::core::discard(tx.send(i));
        });
        std::uint64_t sum = 0;
        while (auto v = rx.recv())
            sum += *v;
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Throughput)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// As above, the consumer taking whole batches (the shape of a consumer that polls a queue).
void BM_ThroughputDrain(benchmark::State& state)
{
    for (auto _ : state) {
        auto [tx, rx] = make_channel(state.range(0));
        std::thread producer([tx = std::move(tx)] {
            for (std::uint64_t i = 0; i < kBatch; ++i)
                talvaro::core::discard(tx.send(i));
        });
        std::vector<std::uint64_t> batch;
        batch.reserve(4096);
        std::uint64_t sum = 0;
        for (;;) {
            auto first = rx.recv();
            if (!first)
                break;
            sum += *first;
            batch.clear();
            rx.drain_into(batch);
            for (auto v : batch)
                sum += v;
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThroughputDrain)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// A move-only payload of the agent path's shape (an owned text per message).
void BM_ThroughputOwnedText(benchmark::State& state)
{
    for (auto _ : state) {
        auto [tx, rx] = state.range(0) == 0
            ? unbounded_channel<std::unique_ptr<std::string>>()
            : channel<std::unique_ptr<std::string>>(static_cast<std::size_t>(state.range(0)));
        std::thread producer([tx = std::move(tx)] {
            for (int i = 0; i < kBatch; ++i)
                talvaro::core::discard(
                    tx.send(std::make_unique<std::string>(R"({"sessionUpdate":"agent_message_chunk"})")));
        });
        std::size_t bytes = 0;
        while (auto v = rx.recv())
            bytes += (*v)->size();
        producer.join();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThroughputOwnedText)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// Round trip: ping on one channel, pong on another; each hand-off wakes a blocked thread.
void BM_PingPong(benchmark::State& state)
{
    auto [ping_tx, ping_rx] = make_channel(state.range(0));
    auto [pong_tx, pong_rx] = make_channel(state.range(0));
    std::thread echo([rx = std::move(ping_rx), tx = std::move(pong_tx)]() mutable {
        while (auto v = rx.recv())
            talvaro::core::discard(tx.send(*v));
    });
    std::uint64_t i = 0;
    for (auto _ : state) {
        talvaro::core::discard(ping_tx.send(i++));
        benchmark::DoNotOptimize(pong_rx.recv());
    }
    {
        auto done = std::move(ping_tx);
    }
    echo.join();
    // Time per iteration is one round trip, i.e. two hand-offs.
}
BENCHMARK(BM_PingPong)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// As BM_PingPong, each side waiting in a wait set over its channel and the end of a second, idle
// one, as the stages of a reply do; a wait set sleeps at once, without spinning first. Reported
// with the process CPU per round trip.
void BM_SelectPingPong(benchmark::State& state)
{
    auto [ping_tx, ping_rx] = channel<std::uint64_t>(1);
    auto [pong_tx, pong_rx] = channel<std::uint64_t>(1);
    auto [idle_tx, idle_rx] = channel<std::uint64_t>(1);
    const auto take = [](talvaro::core::WaitSet& waits, Receiver<std::uint64_t>& rx) -> std::optional<std::uint64_t> {
        for (;;) {
            if (!waits.wait({}))
                return std::nullopt;
            auto value = rx.try_recv();
            if (value)
                return *value;
            if (value.error() == talvaro::core::RecvError::Closed)
                return std::nullopt;
        }
    };
    std::thread echo([&take, rx = std::move(ping_rx), tx = std::move(pong_tx), idle = &idle_tx]() mutable {
        const auto idle_gone = talvaro::core::receiver_closed(*idle);
        talvaro::core::WaitSet waits;  // refers to its sources where they are
        waits.add(rx);
        waits.add(idle_gone);
        while (auto v = take(waits, rx))
            talvaro::core::discard(tx.send(*v));
    });
    talvaro::core::WaitSet waits;
    waits.add(pong_rx);
    waits.add(idle_rx);
    std::uint64_t i = 0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        talvaro::core::discard(ping_tx.send(i++));
        benchmark::DoNotOptimize(take(waits, pong_rx));
    }
    const double cpu = process_cpu_seconds() - cpu_before;
    {
        auto done = std::move(ping_tx);
    }
    echo.join();
    state.counters["cpu_us_per_round_trip"] = cpu * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SelectPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One-way latency to a consumer that is asleep in recv(): the producer stamps each value and
// paces itself; the median and 99th percentile of send-to-receive times are reported.
void BM_WakeLatency(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> samples;
    for (auto _ : state) {
        auto [tx, rx] = unbounded_channel<std::int64_t>();
        constexpr int kSamples = 2000;
        std::thread producer([tx = std::move(tx)] {
            for (int i = 0; i < kSamples; ++i) {
                const auto until = Clock::now() + std::chrono::microseconds(50);
                while (Clock::now() < until) {}
                talvaro::core::discard(tx.send(Clock::now().time_since_epoch().count()));
            }
        });
        while (auto stamp = rx.recv()) {
            const auto now = Clock::now().time_since_epoch().count();
            samples.push_back(static_cast<double>(now - *stamp) / 1000.0);
        }
        producer.join();
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}
BENCHMARK(BM_WakeLatency)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
