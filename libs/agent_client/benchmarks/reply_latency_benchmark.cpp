// Latency of reply chunks from the agent's write to the consumer's read: the fake agent streams
// 10,000 "agent_message_chunk" updates, each carrying its send time (CLOCK_MONOTONIC) as its text,
// and the consumer reads the prompt's reply stream. Arg: microseconds between two writes (0: as
// fast as the agent can write, each line with its own write).

#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "agent_client/tests/fake_agent_support.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <vector>

namespace {

using namespace talvaro::agent_client;
using nlohmann::json;

constexpr long kChunks = 10'000;

// The clock is shared by all processes of the machine, so a stamp written by the agent can be
// subtracted from a reading taken here.
std::uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Nearest rank without interpolation; the samples must already be in ascending order. With 5
// samples, p = 0.5 gives 0.5 * 4 + 0.5 = 2.5, cut to index 2, the middle one.
double percentile(std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void BM_ReplyChunkLatency(benchmark::State& state)
{
    const long interval_us = static_cast<long>(state.range(0));
    std::vector<double> latencies_us;
    // Three iterations yield at most 30,000 samples, so the room for 40,000 keeps the read loop
    // from reallocating and delaying later readings.
    latencies_us.reserve(static_cast<std::size_t>(kChunks) * 4);
    for (auto _ : state) {
        talvaro::agent_client::testing::TempDir dir;
        const json scenario = {
            {"rules", json::array({{{"method", "initialize"}, {"result", {{"protocolVersion", 1}}}}})},
            {"steps",
             json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                          {{"flood",
                            {{"count", kChunks},
                             {"session_id", "s1"},
                             {"batch_bytes", 0},
                             {"interval_us", interval_us},
                             {"stamp_text", true}}}},
                          {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}}})},
        };
        auto log = std::make_shared<talvaro::logging::CapturingMainLog>();
        auto tasks = std::make_shared<talvaro::core::TaskRunner>();  // the connection's runner, gone after it
        auto client =
            AcpJsonRpcClient::create(talvaro::agent_client::testing::fake_agent(scenario, dir.path()),
                                     AcpInteractionRequests(nullptr, nullptr, log),
                                     ConnectionSettings{log, [](std::string_view) { return std::nullopt; },
                                                        talvaro::agent_client::kDefaultRequestTimeout, tasks});
        // SkipWithError only marks the run as failed; the break is what leaves the loop.
        if (!client->initialize()) {
            state.SkipWithError("initialize failed");
            break;
        }
        auto operation = client->prompt_operation("s1", "stream", std::nullopt);
        long read = 0;
        while (auto item = operation.reply.next()) {
            // The clock is read before the item is examined, so that parsing the stamp does not
            // count as latency.
            const auto now = monotonic_ns();
            // An error item ends the reading just as the final item does; the count after the loop
            // tells an early end from a full reply.
            if (!*item || (*item)->done)
                break;
            std::uint64_t sent = 0;
            const auto& delta = (*item)->delta;
            std::from_chars(delta.data(), delta.data() + delta.size(), sent);
            // Nanoseconds to microseconds, keeping the fraction: 1,500 ns becomes 1.5.
            latencies_us.push_back(static_cast<double>(now - sent) / 1000.0);
            ++read;
        }
        talvaro::core::discard(client->stop());
        if (read != kChunks) {
            state.SkipWithError("the reply lost chunks");
            break;
        }
    }
    // Both percentile() and the maximum, taken from the back, need this order. The samples of all
    // iterations are pooled.
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["median_us"] = percentile(latencies_us, 0.5);
    state.counters["p99_us"] = percentile(latencies_us, 0.99);
    state.counters["max_us"] = latencies_us.empty() ? 0 : latencies_us.back();
    state.counters["chunks"] = static_cast<double>(latencies_us.size());
}

// Wall time is used because the work is mostly waiting for another process. It spans whole
// iterations, client start and stop included; the chunk latencies are in the counters.
BENCHMARK(BM_ReplyChunkLatency)->Arg(0)->Arg(20)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
