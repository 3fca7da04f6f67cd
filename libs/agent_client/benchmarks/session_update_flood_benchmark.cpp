// The agent floods "session/update" notifications; measures how many per second reach a
// consumer of the router and how long each took from the agent's write to the consumer.
// Built with the project, never run by CI:
//   talvaro_agent_client_benchmark --benchmark_counters_tabular=true

#include "agent_client/acp/json_rpc/detail/prompt_routes.hpp"
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace talvaro::agent_client {
namespace {

// The agent's stamps are subtracted from these readings, so both sides must use the same clock;
// CLOCK_MONOTONIC is shared by all processes on the system.
std::uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Records one latency per stamped update and wakes the waiting benchmark when the expected number
// is reached. The samples are written without a lock, so seconds() and percentile_us() are meant
// to be called after wait() has returned true.
class LatencyConsumer final : public SessionUpdateConsumer {
public:
    // Space for all samples is reserved here, so no reallocation falls into the flood.
    explicit LatencyConsumer(std::size_t expected) : expected_(expected) { latencies_ns_.reserve(expected); }

    void receive_session_update(const nlohmann::json& params) override
    {
        // Taken first, so the lookups below do not count towards the latency.
        const auto now = monotonic_ns();
        const auto& meta = params.find("_meta");
        if (meta == params.end())
            return;
        const auto sent = meta->find("sentNs");
        // An update without a stamp is neither timed nor counted towards the expected number.
        if (sent == meta->end())
            return;
        const auto sent_ns = sent->get<std::uint64_t>();
        // Must come before the push below: an empty vector is what marks the first line, whose
        // send time opens the measured span.
        if (latencies_ns_.empty())
            first_sent_ns_ = sent_ns;
        latencies_ns_.push_back(now - sent_ns);
        last_received_ns_ = now;
        if (latencies_ns_.size() == expected_) {
            // The lock pairs with the one in wait(): a waiter that sees done_ also sees the
            // samples and times written before it.
            std::lock_guard lock(mutex_);
            done_ = true;
            cv_.notify_all();
        }
    }

    bool wait(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex_);
        // Returns at once when the flood is already complete, and false when the timeout passes
        // first.
        return cv_.wait_for(lock, timeout, [this] { return done_; });
    }

    // Spans from the first line's send time to the last line's arrival, so launching the agent is
    // not included.
    double seconds() const { return static_cast<double>(last_received_ns_ - first_sent_ns_) / 1e9; }
    double percentile_us(double p)
    {
        // Sorts a copy, so the stored samples keep their arrival order between calls. There must
        // be at least one sample, because size() - 1 would wrap around on an empty vector. With
        // 20,000 samples, p = 0.99 picks index 19,799 (from 19,799.01).
        std::vector<std::uint64_t> sorted = latencies_ns_;
        std::sort(sorted.begin(), sorted.end());
        return static_cast<double>(sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))]) / 1e3;
    }

private:
    std::size_t expected_;
    std::vector<std::uint64_t> latencies_ns_;
    std::uint64_t first_sent_ns_ = 0;
    std::uint64_t last_received_ns_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Shared body of the three flood benchmarks, which differ in write size, pacing and line count.
// Each iteration launches a fresh agent with a fresh consumer, while the scenario file is written
// once and reused.
void run_flood(benchmark::State& state, std::size_t batch_bytes, long interval_us)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / ("acp-flood-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto scenario_path = dir / "scenario.json";
    const nlohmann::json scenario = {{"steps",
                                      nlohmann::json::array({{{"expect", "go"}},
                                                             {{"flood",
                                                               {{"count", count},
                                                                {"session_id", "flood-session"},
                                                                {"text", "a chunk of reply text"},
                                                                {"batch_bytes", batch_bytes},
                                                                {"interval_us", interval_us}}}}})}};
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first agent reads it.
    std::ofstream(scenario_path) << scenario.dump();

    double messages_per_second = 0, median_us = 0, p99_us = 0;
    for (auto _ : state) {
        auto consumer = std::make_shared<LatencyConsumer>(count);
        auto components = rpc_components::assemble(
            AcpProcessOptions{AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario_path.string()}), "flood/acp", dir, {}},
            ConnectionSettings{std::make_shared<logging::CapturingMainLog>(),
                               [](std::string_view) { return std::optional<std::string>(); }},
            [&](const RpcComponentParts&, RouterRoutes& routes) {
                routes.session_update_consumers.push_back(consumer);
            });
        if (!components.runtime->start()) {
            state.SkipWithError("agent did not start");
            // Leaves the loop but not the function, so the directory is still removed below.
            break;
        }
        talvaro::core::discard(components.request_client.notify("go", nlohmann::json::object()));
        if (!consumer->wait(std::chrono::seconds(60))) {
            state.SkipWithError("flood did not arrive");
            break;
        }
        // Reports the consumer's own span as the iteration's time. The benchmarks are registered
        // with UseManualTime, so starting and stopping the agent is left out of the result.
        state.SetIterationTime(consumer->seconds());
        // Overwritten in each iteration: the counters show the last completed one, not an average.
        messages_per_second = static_cast<double>(count) / consumer->seconds();
        median_us = consumer->percentile_us(0.5);
        p99_us = consumer->percentile_us(0.99);
        talvaro::core::discard(components.runtime->stop());
    }
    state.counters["msgs_per_s"] = messages_per_second;
    state.counters["median_latency_us"] = median_us;
    state.counters["p99_latency_us"] = p99_us;
    std::filesystem::remove_all(dir);
}

// As fast as the agent can write, in 64 KiB writes.
void BM_SessionUpdateFlood(benchmark::State& state)
{
    run_flood(state, 65536, 0);
}
// One write per line, stamped just before it: the latency of a line that is not waiting in a
// batch of the agent's.
void BM_SessionUpdateLinePerWrite(benchmark::State& state)
{
    run_flood(state, 0, 0);
}
// One line every 20 µs: latency without a backlog.
void BM_SessionUpdatePaced(benchmark::State& state)
{
    run_flood(state, 0, 20);
}

BENCHMARK(BM_SessionUpdateFlood)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SessionUpdateLinePerWrite)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// At 20 µs a line, 20,000 lines already take at least about 0.4 s per iteration; 100,000 would
// take 2 s.
BENCHMARK(BM_SessionUpdatePaced)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The read task's own cost per line: decode and route a batch already in memory.
void BM_RouteBatch(benchmark::State& state)
{
    class Counter final : public SessionUpdateConsumer {
    public:
        // Adds the number of top-level keys, 3 for each line built below (_meta, sessionId and
        // update), so the consumer does almost no work of its own.
        void receive_session_update(const nlohmann::json& params) override { seen += params.size(); }
        std::size_t seen = 0;
    };
    auto counter = std::make_shared<Counter>();
    // The runtime is assembled for its transport and router but not started here, so /bin/true
    // merely fills the command.
    auto components = rpc_components::assemble(
        AcpProcessOptions{AcpProcessCommand("/bin/true", {}), "bench/acp", std::nullopt, {}},
        ConnectionSettings{std::make_shared<logging::CapturingMainLog>(),
                           [](std::string_view) { return std::optional<std::string>(); }},
        [&](const RpcComponentParts&, RouterRoutes& routes) { routes.session_update_consumers.push_back(counter); });
    // One event holds 1,000 complete lines, each ended by a newline, and is built once outside the
    // timed loop.
    AcpProcessEvent event;
    for (int i = 0; i < 1000; ++i)
        event.text += R"({"jsonrpc":"2.0","method":"session/update","params":{"_meta":{"seq":)" + std::to_string(i) +
            R"(,"sentNs":123456789},"sessionId":"flood-session","update":{"content":{"text":"a chunk of reply text )" +
            std::to_string(i) + R"(","type":"text"},"sessionUpdate":"agent_message_chunk"}}})" + "\n";
    const auto& runtime = components.runtime;
    // Lives outside the loop so the same JSON object is passed to every batch.
    nlohmann::json scratch;
    for (auto _ : state)
        runtime_tasks::receive_event(runtime->transport(), *runtime->router(), event, scratch);
    // Each iteration handles 1,000 lines, so the items rate is in lines, not batches.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
    benchmark::DoNotOptimize(counter->seen);
}
BENCHMARK(BM_RouteBatch);

// The same batch through the hooks of a running prompt, as a prompt's connection installs them:
// the tool-call locations, the prompt diagnostics and the session's reply stream, whose reader
// takes the chunks after each batch. Beside BM_RouteBatch it shows what the reply path adds.
void BM_RouteBatchToReplyStream(benchmark::State& state)
{
    auto locations = std::make_shared<ToolCallLocations>();
    // Declared before the components whose hooks are given it, so it is destroyed after them.
    AcpStreamQueue queue;
    // The id must match the sessionId in the lines below, as the stream is opened for that
    // session. The diagnostics observation uses the same id.
    auto stream = queue.open("flood-session");
    auto components = rpc_components::assemble(
        AcpProcessOptions{AcpProcessCommand("/bin/true", {}), "bench/acp", std::nullopt, {}},
        ConnectionSettings{std::make_shared<logging::CapturingMainLog>(),
                           [](std::string_view) { return std::optional<std::string>(); }},
        [&](const RpcComponentParts&, RouterRoutes& routes) { prompt_routes::install(routes, locations, queue); });
    auto observation = components.diagnostics->start("flood-session");
    AcpProcessEvent event;
    for (int i = 0; i < 1000; ++i)
        event.text += R"({"jsonrpc":"2.0","method":"session/update","params":{"_meta":{"seq":)" + std::to_string(i) +
            R"(,"sentNs":123456789},"sessionId":"flood-session","update":{"content":{"text":"a chunk of reply text )" +
            std::to_string(i) + R"(","type":"text"},"sessionUpdate":"agent_message_chunk"}}})" + "\n";
    const auto& runtime = components.runtime;
    nlohmann::json scratch;
    std::vector<ReplyChunkFromAgent> chunks;
    for (auto _ : state) {
        runtime_tasks::receive_event(runtime->transport(), *runtime->router(), event, scratch);
        // Taking the chunks after each batch keeps them from piling up over the iterations, and
        // puts the reader's share into the measured time.
        stream->take_reply(chunks);
        benchmark::DoNotOptimize(chunks.size());
        // Clearing keeps the vector's capacity, so later batches can reuse its storage.
        chunks.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_RouteBatchToReplyStream);

}  // namespace
}  // namespace talvaro::agent_client
