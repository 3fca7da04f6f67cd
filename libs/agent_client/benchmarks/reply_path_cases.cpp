/*
 * Runs the fake agent in three arrangements and turns its lines into throughput and latency
 * figures: into a routing hook, through a started client's reply stream, and through a shell pipe
 * into wc. Each run writes a JSON scenario, launches the agent with it, triggers the flood and
 * checks that the expected number of lines came through. The first two runs time each line by the
 * send time it carries and collect the samples in Timings, while the pipe run takes just one start
 * and one end time. A run that falls short prints its reason and returns nullopt, so partial
 * figures do not reach the caller.
 */
#include "reply_path_cases.hpp"

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"
#include "agent_client/testing/stand_in_agent_runtime.hpp"
#include "core/process.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace talvaro::agent_client::benchmarks {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Used both in the flooded updates and in the session/new answer of the whole path, so the updates
// name the session the client was given.
constexpr std::string_view kSessionId = "flood-session";

// Readings are subtracted from stamps made in the agent's process, which works because
// CLOCK_MONOTONIC is one clock for the whole system. 2 s and 5 ns become 2,000,000,005.
std::uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Every case floods the same lines: each chunk's text is its send time, so a reader of the reply
// text alone can time it.
json flood_step(const FloodShape& shape)
{
    return {{"flood",
             {{"count", shape.count},
              {"session_id", kSessionId},
              {"batch_bytes", shape.batch_bytes},
              {"interval_us", shape.interval_us},
              {"spin", true},
              {"stamp_text", true}}}};
}

fs::path write_scenario(const fs::path& dir, const std::string& name, const json& scenario)
{
    fs::create_directories(dir);
    const auto path = dir / name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before an agent is launched to read it. A file left by an earlier round is overwritten.
    std::ofstream(path) << scenario.dump();
    return path;
}

// Drops each entry, so storing log output adds neither time nor memory to a run.
class NullLog final : public logging::MainLog {
public:
    void log(logging::LogLevel, std::string_view, const nlohmann::json&) override {}
};

// Latencies in ns, and the span from the first line's send time to the last line's arrival.
class Timings {
public:
    explicit Timings(std::size_t expected, bool keep) : keep_(keep)
    {
        // Reserving up front keeps reallocations out of the timed span. When samples are not kept,
        // only the count and the two end times are updated.
        if (keep_)
            latencies_ns_.reserve(expected);
    }

    void add(std::uint64_t sent_ns, std::uint64_t now_ns)
    {
        if (count_ == 0)
            first_sent_ns_ = sent_ns;
        ++count_;
        last_received_ns_ = now_ns;
        if (keep_)
            latencies_ns_.push_back(now_ns - sent_ns);
    }

    std::size_t count() const noexcept { return count_; }

    // Sorts the samples in place, so their arrival order is lost. 100,000 lines over a span of 0.5
    // s give 200,000 messages per second; with no lines the span is 0 and the rate stays 0 instead
    // of dividing by zero.
    FloodFigures figures()
    {
        FloodFigures out;
        const double seconds = static_cast<double>(last_received_ns_ - first_sent_ns_) / 1e9;
        out.messages_per_second = seconds > 0 ? static_cast<double>(count_) / seconds : 0;
        if (!latencies_ns_.empty()) {
            std::sort(latencies_ns_.begin(), latencies_ns_.end());
            const auto at = [&](double p) {
                // Truncates to a lower rank, with no interpolation. For 100,000 samples the median
                // is index 49,999 (from 49,999.5) and p99 is index 98,999 (from 98,999.01). Using
                // size minus one keeps the index in range up to p = 1.
                const auto index = static_cast<std::size_t>(p * static_cast<double>(latencies_ns_.size() - 1));
                return static_cast<double>(latencies_ns_[index]) / 1e3;
            };
            out.median_latency_us = at(0.5);
            out.p99_latency_us = at(0.99);
        }
        return out;
    }

private:
    bool keep_;
    std::vector<std::uint64_t> latencies_ns_;
    std::size_t count_ = 0;
    std::uint64_t first_sent_ns_ = 0;
    std::uint64_t last_received_ns_ = 0;
};

class RouterConsumer final : public SessionUpdateConsumer {
public:
    explicit RouterConsumer(std::size_t expected) : expected_(expected), timings_(expected, true) {}

    void receive_session_update(const nlohmann::json& params) override
    {
        // The clock is read before the JSON lookups, so their cost is not part of this line's
        // latency.
        const auto now = monotonic_ns();
        const auto meta = params.find("_meta");
        if (meta == params.end())
            return;
        const auto sent = meta->find("sentNs");
        if (sent == meta->end() || !sent->is_number_unsigned())
            return;
        timings_.add(sent->get<std::uint64_t>(), now);
        // Setting done_ under the mutex also publishes the samples: a waiter that sees done_ under
        // the same mutex sees all writes made to timings_ before it, though add() itself takes no
        // lock.
        if (timings_.count() == expected_) {
            std::lock_guard lock(mutex_);
            done_ = true;
            cv_.notify_all();
        }
    }

    bool wait(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex_);
        // The predicate covers a flood that finished before the wait began as well as spurious
        // wake-ups; a timeout returns false.
        return cv_.wait_for(lock, timeout, [this] { return done_; });
    }

    // Only once wait() has returned true.
    FloodFigures figures() { return timings_.figures(); }

private:
    std::size_t expected_;
    Timings timings_;  // touched by the routing thread only until done_
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

double status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(field))
            continue;
        double value = 0;
        // The search starts at the beginning of the line, so the field name itself must hold no
        // digit. "VmHWM:     5120 kB" yields 5120, as parsing stops at the space.
        const auto digits = line.find_first_of("0123456789");
        if (digits != std::string::npos)
            std::from_chars(line.data() + digits, line.data() + line.size(), value);
        return value;
    }
    return 0;
}

}  // namespace

double peak_resident_kib()
{
    return status_kib("VmHWM:");
}

double resident_kib()
{
    return status_kib("VmRSS:");
}

bool reset_peak_resident()
{
    // "5" resets the peak resident set size to the present one.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream buffers the write, so a refusal by the kernel shows in its state only after this
    // flush.
    clear.flush();
    return static_cast<bool>(clear);
}

std::optional<FloodFigures> run_router_flood(const fs::path& dir, const FloodShape& shape)
{
    const auto scenario =
        write_scenario(dir, "router-flood.json", {{"steps", json::array({{{"expect", "go"}}, flood_step(shape)})}});
    auto consumer = std::make_shared<RouterConsumer>(shape.count);
    // The consumer is hooked in during assembly, before the agent starts, so no line can arrive
    // ahead of it.
    auto components = rpc_components::assemble(
        AcpProcessOptions{AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario.string()}), "flood/acp", dir, {}},
        ConnectionSettings{std::make_shared<NullLog>(), [](std::string_view) { return std::optional<std::string>(); }},
        [&](const RpcComponentParts&, RouterRoutes& routes) { routes.session_update_consumers.push_back(consumer); });
    if (!components.runtime->start()) {
        std::fprintf(stderr, "router flood: the agent did not start\n");
        return std::nullopt;
    }
    // The scenario holds the flood back until this notification. A failed send is not checked
    // here; it would surface as a timeout of the wait below.
    core::discard(components.request_client.notify("go", json::object()));
    const bool arrived = consumer->wait(std::chrono::seconds(120));
    core::discard(components.runtime->stop());
    if (!arrived) {
        std::fprintf(stderr, "router flood: the flood did not arrive\n");
        return std::nullopt;
    }
    return consumer->figures();
}

namespace {

// The agent answers the start-up, floods the one prompt's reply and then ends its turn.
fs::path write_whole_path_scenario(const fs::path& dir, const FloodShape& shape)
{
    const json rules = json::array({
        {{"method", "initialize"}, {"result", {{"protocolVersion", 1}}}},
        {{"method", "session/new"}, {"result", {{"sessionId", kSessionId}}}},
    });
    // The prompt request is kept as "p" and answered only after the flood step, so the chunks are
    // sent before the turn ends.
    const json steps = json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                    flood_step(shape),
                                    {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}}});
    return write_scenario(dir, "whole-path.json", {{"rules", rules}, {"steps", steps}});
}

AcpAgentClientOptions whole_path_options(const fs::path& dir, const fs::path& scenario,
                                         std::shared_ptr<core::TaskRunner> tasks)
{
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "workspace");
    AcpAgentClientOptions options;
    options.working_directory = dir / "workspace";
    options.adapter_command = AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario.string()});
    options.environment["CLAUDE_CONFIG_DIR"] = (dir / "home").string();
    options.runtime = std::make_shared<testing::StandInAgentRuntime>();
    options.log = std::make_shared<NullLog>();
    options.task_runner = std::move(tasks);
    return options;
}

// Every chunk's arrival against the time it was sent; true once the final chunk came.
template <class Reply>
bool time_reply(Reply& reply, Timings& timings)
{
    bool done = false;
    while (auto item = reply.next()) {
        const auto now = monotonic_ns();
        if (!item->has_value()) {
            std::fprintf(stderr, "whole path: %s\n", item->error().message().c_str());
            break;
        }
        // The final item carries no stamp to time, so it is not counted. The loop still reads on
        // until the stream ends.
        if ((*item)->done) {
            done = true;
            continue;
        }
        const auto& delta = (*item)->delta;
        std::uint64_t sent = 0;
        // The chunk's text is its send time in decimal digits. This relies on one item per flooded
        // line: merged chunks would lower the count and fail the check in flood_one_prompt.
        std::from_chars(delta.data(), delta.data() + delta.size(), sent);
        timings.add(sent, now);
    }
    return done;
}

// One flooded prompt through a started client; its figures, or nothing when the flood fell short.
std::optional<FloodFigures> flood_one_prompt(AcpAgentClient& client, const FloodShape& shape, bool measure_memory)
{
    // Keeping 100,000 samples of 8 bytes would add about 781 KiB to the memory being measured.
    Timings timings(shape.count, !measure_memory);
    double baseline = 0;
    if (measure_memory) {
        reset_peak_resident();
        baseline = resident_kib();
    }
    auto operation = client.send_operation("flood");
    if (!operation) {
        std::fprintf(stderr, "whole path: prompt failed: %s\n", operation.error().message().c_str());
        return std::nullopt;
    }
    const bool done = time_reply(operation->reply, timings);
    // Read once the reply is drained but before the client stops, so shutting down cannot raise
    // the peak.
    const double peak = measure_memory ? peak_resident_kib() : 0;
    core::discard(client.stop());
    // Both conditions are needed: a final chunk can follow a flood that lost lines, and a full
    // count can come from a stream that broke off before its end.
    if (!done || timings.count() != shape.count) {
        std::fprintf(stderr, "whole path: %zu of %zu chunks, %s\n", timings.count(), shape.count,
                     done ? "done" : "no final chunk");
        return std::nullopt;
    }
    auto result = timings.figures();
    result.peak_kib = peak;
    result.baseline_kib = baseline;
    return result;
}

}  // namespace

std::optional<FloodFigures> run_whole_path(const fs::path& dir, const FloodShape& shape, bool measure_memory)
{
    const auto scenario = write_whole_path_scenario(dir, shape);
    // The runner goes after the client and the streams: its end joins their tasks.
    auto tasks = std::make_shared<core::TaskRunner>();
    domain::AgentType type;
    type.product = domain::AgentProduct{domain::AgentProductName::ClaudeCode, std::nullopt};
    AcpAgentClient client(type, whole_path_options(dir, scenario, tasks));
    if (auto started = client.start(std::nullopt); !started) {
        std::fprintf(stderr, "whole path: start failed: %s\n", started.error().message().c_str());
        return std::nullopt;
    }
    // Start-up is finished by now and stays out of the rate, whose span begins at the first
    // chunk's send time.
    return flood_one_prompt(client, shape, measure_memory);
}

std::optional<FloodFigures> run_pipe_into_wc(const fs::path& dir, const FloodShape& shape)
{
    const auto scenario =
        write_scenario(dir, "wc-flood.json", {{"steps", json::array({{{"expect", "go"}}, flood_step(shape)})}});
    core::SpawnOptions spawn;
    spawn.program = "/bin/sh";
    // With sh -c the arguments after the script become $0 and $1. Quoted there, the two paths
    // reach the agent unsplit even if they contain spaces.
    spawn.args = {"-c", "\"$0\" \"$1\" | wc -l", FAKE_ACP_AGENT_PATH, scenario.string()};
    spawn.pipe_stderr = false;
    auto child = core::ChildProcess::spawn(spawn);
    if (!child) {
        std::fprintf(stderr, "wc: %s\n", child.error().display().c_str());
        return std::nullopt;
    }
    // The agent is up and waiting for its signal before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = monotonic_ns();
    if (!child->write_stdin(R"({"jsonrpc":"2.0","method":"go","params":{}})"
                            "\n")) {
        std::fprintf(stderr, "wc: the agent did not take its signal\n");
        return std::nullopt;
    }
    child->close_stdin();
    std::string count_text;
    std::uint64_t end = 0;
    char buffer[64];
    for (;;) {
        const auto n = ::read(child->stdout_fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        // wc prints its count only after its input ends, so the first bytes read mark the end of
        // the whole flood. Later reads just collect the remaining text until end of file.
        if (count_text.empty())
            end = monotonic_ns();
        count_text.append(buffer, static_cast<std::size_t>(n));
    }
    core::discard(child->wait());
    std::size_t counted = 0;
    const auto digits = count_text.find_first_of("0123456789");
    // Skips any padding before the number: "  100000" parses from index 2. Without digits the
    // count stays 0 and a non-empty flood is rejected below.
    if (digits != std::string::npos)
        std::from_chars(count_text.data() + digits, count_text.data() + count_text.size(), counted);
    if (counted != shape.count) {
        std::fprintf(stderr, "wc: counted %zu lines of %zu\n", counted, shape.count);
        return std::nullopt;
    }
    FloodFigures figures;
    // 100,000 lines in 0.25 s give 400,000 per second. The latency fields stay 0, since single
    // lines are not timed here.
    figures.messages_per_second = static_cast<double>(shape.count) / (static_cast<double>(end - start) / 1e9);
    return figures;
}

}  // namespace talvaro::agent_client::benchmarks
