// The whole reply path: the fake agent answers one prompt with "agent_message_chunk" updates,
// sent through AcpAgentClient::send_operation, read by a consumer of the operation's reply stream.
// Built with the project, never run by CI:
//   talvaro_agent_client_benchmark --benchmark_filter=ReplyPath --benchmark_counters_tabular=true
// BM_ReplyPathSideBySide is the one to compare with: in each of its rounds the router alone, the
// whole path, the pipe into `wc -l` and the paced whole path run in turn, and it reports the
// medians over the rounds. BM_ReplyPathPeakMemory is best run alone in a fresh process:
//   talvaro_agent_client_benchmark --benchmark_filter=ReplyPathPeakMemory

#include "reply_path_cases.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace talvaro::agent_client::benchmarks {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 7;
constexpr std::size_t kFloodLines = 100'000;
constexpr std::size_t kPacedLines = 20'000;
constexpr long kPacedIntervalUs = 20;

fs::path bench_dir(std::string_view name)
{
    return fs::temp_directory_path() / ("acp-reply-path-" + std::to_string(::getpid())) / std::string(name);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

FloodShape flood_shape()
{
    return FloodShape{kFloodLines, 65536, 0};
}

FloodShape paced_shape()
{
    return FloodShape{kPacedLines, 0, kPacedIntervalUs};
}

void BM_ReplyPathSideBySide(benchmark::State& state)
{
    const auto dir = bench_dir("side-by-side");
    std::vector<double> router, whole, wc, ratio, paced_median, paced_p99;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto r = run_router_flood(dir, flood_shape());
            auto w = run_whole_path(dir, flood_shape());
            auto p = run_pipe_into_wc(dir, flood_shape());
            auto paced = run_whole_path(dir, paced_shape());
            if (!r || !w || !p || !paced) {
                state.SkipWithError("a case failed");
                return;
            }
            router.push_back(r->messages_per_second);
            whole.push_back(w->messages_per_second);
            wc.push_back(p->messages_per_second);
            ratio.push_back(w->messages_per_second / r->messages_per_second);
            paced_median.push_back(paced->median_latency_us);
            paced_p99.push_back(paced->p99_latency_us);
        }
    }
    state.counters["router_msgs_s"] = median(router);
    state.counters["whole_msgs_s"] = median(whole);
    state.counters["wc_msgs_s"] = median(wc);
    state.counters["whole_of_router"] = median(ratio);
    state.counters["paced_median_us"] = median(paced_median);
    state.counters["paced_p99_us"] = median(paced_p99);
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_ReplyPathSideBySide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 100,000 chunks through the whole path as fast as the agent writes them, in 64 KiB writes.
void BM_ReplyPathFlood(benchmark::State& state)
{
    const auto dir = bench_dir("flood");
    std::vector<double> rates, medians;
    for (auto _ : state) {
        auto figures = run_whole_path(dir, flood_shape());
        if (!figures) {
            state.SkipWithError("the flood failed");
            return;
        }
        rates.push_back(figures->messages_per_second);
        medians.push_back(figures->median_latency_us);
    }
    state.counters["msgs_per_s"] = median(rates);
    state.counters["median_latency_us"] = median(medians);
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_ReplyPathFlood)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line every 20 µs: the latency of a chunk that meets no backlog.
void BM_ReplyPathPaced(benchmark::State& state)
{
    const auto dir = bench_dir("paced");
    std::vector<double> medians, p99s;
    for (auto _ : state) {
        auto figures = run_whole_path(dir, paced_shape());
        if (!figures) {
            state.SkipWithError("the paced flood failed");
            return;
        }
        medians.push_back(figures->median_latency_us);
        p99s.push_back(figures->p99_latency_us);
    }
    state.counters["median_latency_us"] = median(medians);
    state.counters["p99_latency_us"] = median(p99s);
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_ReplyPathPaced)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own peak memory while 100,000 chunks pass: VmHWM of this process, reset just
// before the prompt (the agent is another process and does not count).
void BM_ReplyPathPeakMemory(benchmark::State& state)
{
    const auto dir = bench_dir("memory");
    std::vector<double> peaks, baselines;
    for (auto _ : state) {
        auto figures = run_whole_path(dir, flood_shape(), true);
        if (!figures) {
            state.SkipWithError("the flood failed");
            return;
        }
        peaks.push_back(figures->peak_kib);
        baselines.push_back(figures->baseline_kib);
    }
    state.counters["peak_mib"] = *std::max_element(peaks.begin(), peaks.end()) / 1024.0;
    state.counters["baseline_mib"] = median(baselines) / 1024.0;
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_ReplyPathPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pipe's own limit: the same lines from the fake agent into `wc -l`.
void BM_ReplyPathPipeIntoWc(benchmark::State& state)
{
    const auto dir = bench_dir("wc");
    std::vector<double> rates;
    for (auto _ : state) {
        auto figures = run_pipe_into_wc(dir, flood_shape());
        if (!figures) {
            state.SkipWithError("the pipe failed");
            return;
        }
        rates.push_back(figures->messages_per_second);
    }
    state.counters["msgs_per_s"] = median(rates);
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_ReplyPathPipeIntoWc)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace talvaro::agent_client::benchmarks
