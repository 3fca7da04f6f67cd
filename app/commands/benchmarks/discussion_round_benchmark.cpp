// A round's reply path side by side with the agent connection it is built on. Every member is a
// real agent connection to the fake agent over pipes; each chunk's text is its send time, so the
// reader can time it. In each of the interleaved rounds, in turn:
//   - the agent connection alone: one client's reply stream, 16,000 chunks as fast as they come;
//   - a round to 1 member (16,000 chunks) and to 8 members (2,000 each) read from the router;
//   - the 8-member round through the send_to_all command's drain, into a counting event sink;
//   - a paced round: 8 members, one chunk every 100 us each, through the command's drain,
//     timed from each chunk's write to its "discussion-chunk-event". Its agents sleep until each
//     chunk's time, as an agent waiting for its model's next token does; "paced_spin_" is the
//     same round with agents that spin instead, each keeping a core busy (8 of the machine's).
// Reported as medians over the rounds: chunks/s (first write to last chunk out), process CPU per
// chunk, last write to last chunk out, each case's rate over the agent connection's, and the paced
// case's median and p99 latency. A round's process CPU covers its broadcasts too (each member's
// reply sent to the 7 others, 56 short prompts); "_reply_cpu_ns" is the share up to the last
// chunk out, before any broadcast starts. A round costs much the same however short its replies
// (its prompts, tasks and broadcasts): "round8_fixed_" is the process CPU of a round whose members
// reply 10 chunks each, and "round8_marginal_" what each further chunk of the 8-member round costs
// on top of that. Agents here answer at once, so a round's start (its prompts and its tasks)
// overlaps its replies; no model answers that fast, and "round8_later_" is the same round with
// agents that start their reply 50 ms after the prompt, its start over by then. Every case runs on
// one task runner, as the application's tasks do, so a round's tasks find threads waiting.
//
// talvaro_commands_benchmark --benchmark_counters_tabular=true

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/testing/stand_in_agent_runtime.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "commands/discussion_ipc_registration.hpp"
#include "commands/events.hpp"
#include "commands/meeting_recall.hpp"
#include "core/task_runner.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/default_discussion_service.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "meeting_formation/active_meeting_recall.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvaro::commands::benchmarks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 5;
constexpr std::size_t kTotalChunks = 16'000;
constexpr std::size_t kMembers = 8;
constexpr long kPacedIntervalUs = 100;
constexpr std::size_t kShortReply = 10;  // chunks per member in the round that shows the fixed costs
constexpr int kReplyPauseMs = 50;  // before the first chunk, in the round whose start is over by then

std::uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class NullLog final : public logging::MainLog {
public:
    void log(logging::LogLevel, std::string_view, const nlohmann::json&) override {}
};

// The send time a chunk's text carries; 0 for a text that carries none.
std::uint64_t stamp_of(std::string_view delta)
{
    while (!delta.empty() && delta.front() == ' ')
        delta.remove_prefix(1);
    std::uint64_t sent = 0;
    std::from_chars(delta.data(), delta.data() + delta.size(), sent);
    return sent;
}

// Arrivals of stamped chunks: counts, the first and last write, the last arrival, latencies.
class Timings {
public:
    void add(std::uint64_t sent, std::uint64_t now)
    {
        if (sent == 0)
            return;
        ++count;
        first_sent = count == 1 ? sent : std::min(first_sent, sent);
        last_sent = std::max(last_sent, sent);
        last_arrival = std::max(last_arrival, now);
        if (keep)
            latencies_ns.push_back(now - sent);
    }

    bool keep = false;
    std::size_t count = 0;
    std::uint64_t first_sent = 0;
    std::uint64_t last_sent = 0;
    std::uint64_t last_arrival = 0;
    std::vector<std::uint64_t> latencies_ns;
};

struct Figures {
    double chunks_per_second = 0;
    double cpu_ns_per_chunk = 0;
    double reply_cpu_ns_per_chunk = 0;  // process CPU up to the last chunk out
    double drain_us = 0;  // last write to last chunk out
    double median_latency_us = 0;
    double p99_latency_us = 0;
};

Figures figures_of(Timings& timings, double cpu_seconds, double reply_cpu_seconds)
{
    Figures out;
    const double span = static_cast<double>(timings.last_arrival - timings.first_sent) / 1e9;
    out.chunks_per_second = span > 0 ? static_cast<double>(timings.count) / span : 0;
    const double chunks = static_cast<double>(std::max<std::size_t>(timings.count, 1));
    out.cpu_ns_per_chunk = cpu_seconds * 1e9 / chunks;
    out.reply_cpu_ns_per_chunk = reply_cpu_seconds * 1e9 / chunks;
    out.drain_us = static_cast<double>(timings.last_arrival - timings.last_sent) / 1e3;
    if (!timings.latencies_ns.empty()) {
        auto& l = timings.latencies_ns;
        std::sort(l.begin(), l.end());
        const auto at = [&](double p) {
            return static_cast<double>(l[static_cast<std::size_t>(p * static_cast<double>(l.size() - 1))]) / 1e3;
        };
        out.median_latency_us = at(0.5);
        out.p99_latency_us = at(0.99);
    }
    return out;
}

// How a fake agent keeps its interval between chunks.
enum class Pacing { Sleep, Spin };

// What a fake agent answers to its first prompt: `chunks` stamped chunks, one every `interval_us`
// kept by `pacing` (0: as fast as it can), the first `pause_ms` after the prompt.
struct Reply {
    std::size_t chunks = 0;
    long interval_us = 0;
    Pacing pacing = Pacing::Sleep;
    int pause_ms = 0;
};

// A fake agent that gives `reply` to its first prompt and then answers `later_prompts` more
// prompts (the broadcasts of a round) at once.
fs::path write_scenario(const fs::path& dir, const Reply& reply, std::size_t later_prompts)
{
    const json rules = json::array({
        {{"method", "initialize"}, {"result", {{"protocolVersion", 1}}}},
        {{"method", "session/new"}, {"result", {{"sessionId", "flood-session"}}}},
    });
    json steps = json::array({{{"expect", "session/prompt"}, {"save_as", "p"}}});
    if (reply.pause_ms > 0)
        steps.push_back({{"sleep_ms", reply.pause_ms}});
    steps.push_back({{"flood",
                      {{"count", reply.chunks},
                       {"session_id", "flood-session"},
                       {"batch_bytes", reply.interval_us == 0 ? 65536 : 0},
                       {"interval_us", reply.interval_us},
                       {"spin", reply.pacing == Pacing::Spin},
                       {"sleep_to_slot", reply.pacing == Pacing::Sleep},
                       {"stamp_text", true}}}});
    steps.push_back({{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}});
    for (std::size_t i = 0; i < later_prompts; ++i) {
        const auto name = "b" + std::to_string(i);
        steps.push_back({{"expect", "session/prompt"}, {"save_as", name}});
        steps.push_back({{"respond_to", name}, {"result", {{"stopReason", "end_turn"}}}});
    }
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "workspace");
    const auto path = dir / "scenario.json";
    std::ofstream(path) << json{{"rules", rules}, {"steps", steps}}.dump();
    return path;
}

std::shared_ptr<agent_client::AcpAgentClient> start_client(const fs::path& dir, const Reply& reply,
                                                           std::size_t later_prompts,
                                                           std::shared_ptr<core::TaskRunner> tasks)
{
    const auto scenario = write_scenario(dir, reply, later_prompts);
    agent_client::AcpAgentClientOptions options;
    options.working_directory = dir / "workspace";
    options.adapter_command = agent_client::AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario.string()});
    options.environment["CLAUDE_CONFIG_DIR"] = (dir / "home").string();
    options.runtime = std::make_shared<agent_client::testing::StandInAgentRuntime>();
    options.log = std::make_shared<NullLog>();
    options.task_runner = std::move(tasks);
    domain::AgentType type;
    type.product = domain::AgentProduct{domain::AgentProductName::ClaudeCode, std::nullopt};
    auto client = std::make_shared<agent_client::AcpAgentClient>(type, std::move(options));
    if (auto started = client->start(std::nullopt); !started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().message().c_str());
        return nullptr;
    }
    return client;
}

// Waits for the tasks a case left running (its clients' and its round's) to end, so that the
// next case starts on an idle runner, its threads still waiting for work.
void settle(const core::TaskRunner& tasks)
{
    if (!tasks.wait_idle_for(std::chrono::seconds(10)))
        std::fprintf(stderr, "tasks still running after a case\n");
}

std::optional<Figures> run_agent_alone(const fs::path& dir, const std::shared_ptr<core::TaskRunner>& tasks)
{
    std::optional<Figures> result;
    {
        auto client = start_client(dir, Reply{kTotalChunks}, 0, tasks);
        if (!client)
            return std::nullopt;
        Timings timings;
        const double cpu_before = process_cpu_seconds();
        auto operation = client->send_operation("flood");
        if (!operation)
            return std::nullopt;
        std::vector<agent_client::ReplyItem> batch;
        while (operation->reply.next_batch(batch)) {
            const auto now = monotonic_ns();
            for (auto& item : batch)
                if (item)
                    timings.add(stamp_of(item->delta), now);
            batch.clear();
        }
        const double cpu = process_cpu_seconds() - cpu_before;
        core::discard(client->stop());
        if (timings.count != kTotalChunks) {
            std::fprintf(stderr, "agent alone: %zu of %zu chunks\n", timings.count, kTotalChunks);
            return std::nullopt;
        }
        result = figures_of(timings, cpu, cpu);
    }
    settle(*tasks);
    return result;
}

// Counts the chunk events of a command's drain and times them.
class CountingSink final : public EventSink {
public:
    // `expected`: the chunk count at which the process CPU is read, `cpu_before` its start.
    CountingSink(bool keep, std::size_t expected, double cpu_before) : expected_(expected), cpu_before_(cpu_before)
    {
        timings_.keep = keep;
    }
    core::Result<void, EventEmitError> deliver(std::string_view name, const nlohmann::ordered_json& payload) override
    {
        if (name != "discussion-chunk-event")
            return {};
        const auto now = monotonic_ns();
        const auto delta = payload.find("delta");
        if (delta == payload.end() || !delta->is_string())
            return {};
        std::lock_guard lock(mutex_);
        timings_.add(stamp_of(delta->get_ref<const std::string&>()), now);
        if (timings_.count == expected_ && reply_cpu_ == 0)
            reply_cpu_ = process_cpu_seconds() - cpu_before_;
        return {};
    }
    Timings take()
    {
        std::lock_guard lock(mutex_);
        return std::move(timings_);
    }
    double reply_cpu() const
    {
        std::lock_guard lock(mutex_);
        return reply_cpu_;
    }

private:
    mutable std::mutex mutex_;
    Timings timings_;
    const std::size_t expected_;
    const double cpu_before_;
    double reply_cpu_ = 0;
};

enum class Reader { Router, Command };

// A meeting of `members` fake agents, each giving `reply`, read from the router's round or through
// the command's drain.
std::optional<Figures> run_round(const fs::path& dir, std::size_t members, const Reply& reply, Reader reader,
                                 const std::shared_ptr<core::TaskRunner>& tasks)
{
    auto log = std::make_shared<NullLog>();
    auto registry = std::make_shared<agents::ActiveAgentSessionRegistry>();
    auto cache = std::make_shared<domain::MeetingCache>();
    std::vector<std::shared_ptr<agent_client::AcpAgentClient>> clients;
    domain::Meeting meeting;
    meeting.id = "bench";
    meeting.status = domain::MeetingStatus::Active;
    for (std::size_t i = 0; i < members; ++i) {
        domain::MeetingMember member;
        member.id = "m" + std::to_string(i);
        member.meeting_id = meeting.id;
        member.agent_member.name = "Member " + member.id;
        member.agent_session_id = "s" + std::to_string(i);
        auto client = start_client(dir / member.id, reply, members - 1, tasks);
        if (!client)
            return std::nullopt;
        registry->set(*member.agent_session_id, client);
        clients.push_back(std::move(client));
        meeting.members.push_back(std::move(member));
    }
    cache->with_meetings([&](auto& map) { map[meeting.id] = meeting; });
    auto service = std::make_shared<discussion::DefaultDiscussionService>(registry, tasks, log);
    discussion::DefaultDiscussionRouter router(service, cache, discussion::DeliveryContext{tasks, log});

    const std::size_t expected = members * reply.chunks;
    Timings timings;
    double cpu = 0;
    double reply_cpu = 0;
    if (reader == Reader::Router) {
        const double cpu_before = process_cpu_seconds();
        auto round = router.message_to_all(meeting.id, "go");
        std::vector<discussion::RouterReplyItem> batch;
        while (round.next_batch(batch)) {
            const auto now = monotonic_ns();
            for (auto& item : batch)
                if (item && !item->delivery)
                    timings.add(stamp_of(item->delta), now);
            batch.clear();
            if (timings.count == expected && reply_cpu == 0)
                reply_cpu = process_cpu_seconds() - cpu_before;
        }
        cpu = process_cpu_seconds() - cpu_before;
    } else {
        auto recall = std::make_shared<meeting_formation::ActiveMeetingRecall>();
        const double cpu_before = process_cpu_seconds();
        auto sink = std::make_shared<CountingSink>(reply.interval_us != 0, expected, cpu_before);
        EventEmitter events(sink);
        {
            MeetingRecallCollector collector(meeting.id, recall);
            const StreamTargets targets{meeting.id, std::string("r1"), collector, nullptr, events, *log};
            drain_operation(router.message_to_all_with_activity(meeting.id, "go", "r1"), targets, {});
        }
        cpu = process_cpu_seconds() - cpu_before;
        reply_cpu = sink->reply_cpu();
        timings = sink->take();
    }
    for (auto& client : clients)
        core::discard(client->stop());
    clients.clear();
    settle(*tasks);
    if (timings.count != expected) {
        std::fprintf(stderr, "round: %zu of %zu chunks\n", timings.count, expected);
        return std::nullopt;
    }
    return figures_of(timings, cpu, reply_cpu);
}

void BM_RoundSideBySide(benchmark::State& state)
{
    const auto dir = fs::temp_directory_path() / ("discussion-round-" + std::to_string(::getpid()));
    struct Series {
        std::vector<double> rate, cpu, reply_cpu, drain, ratio;
    };
    Series alone, one, eight, eight_later, command;
    struct Paced {
        std::vector<double> median, p99, cpu;
    };
    Paced paced, paced_spin;
    struct Costs {
        std::vector<double> fixed_reply_us, fixed_us, marginal_reply_ns, marginal_ns;
    };
    Costs costs;
    const auto keep_costs = [&costs](const Figures& short_round, const Figures& round) {
        const double short_chunks = static_cast<double>(kMembers * kShortReply);
        const double chunks = static_cast<double>(kTotalChunks);
        const double fixed_reply_ns = short_round.reply_cpu_ns_per_chunk * short_chunks;
        const double fixed_ns = short_round.cpu_ns_per_chunk * short_chunks;
        costs.fixed_reply_us.push_back(fixed_reply_ns / 1e3);
        costs.fixed_us.push_back(fixed_ns / 1e3);
        costs.marginal_reply_ns.push_back((round.reply_cpu_ns_per_chunk * chunks - fixed_reply_ns) /
                                          (chunks - short_chunks));
        costs.marginal_ns.push_back((round.cpu_ns_per_chunk * chunks - fixed_ns) / (chunks - short_chunks));
    };
    const auto keep_paced = [](Paced& series, const Figures& f) {
        series.median.push_back(f.median_latency_us);
        series.p99.push_back(f.p99_latency_us);
        series.cpu.push_back(f.cpu_ns_per_chunk);
    };
    const auto keep = [](Series& series, const Figures& f, double base) {
        series.rate.push_back(f.chunks_per_second);
        series.cpu.push_back(f.cpu_ns_per_chunk);
        series.reply_cpu.push_back(f.reply_cpu_ns_per_chunk);
        series.drain.push_back(f.drain_us);
        series.ratio.push_back(f.chunks_per_second / base);
    };
    // One runner for every case, as the application has one for its whole run: a round's tasks
    // start on threads that earlier rounds left waiting.
    auto tasks = std::make_shared<core::TaskRunner>();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto a = run_agent_alone(dir / "alone", tasks);
            const Reply flood{kTotalChunks / kMembers};
            auto r1 = run_round(dir / "one", 1, Reply{kTotalChunks}, Reader::Router, tasks);
            auto r8 = run_round(dir / "eight", kMembers, flood, Reader::Router, tasks);
            auto later8 = run_round(dir / "later", kMembers, Reply{flood.chunks, 0, Pacing::Sleep, kReplyPauseMs},
                                    Reader::Router, tasks);
            auto short8 = run_round(dir / "short", kMembers, Reply{kShortReply}, Reader::Router, tasks);
            auto c8 = run_round(dir / "command", kMembers, flood, Reader::Command, tasks);
            auto p8 = run_round(dir / "paced", kMembers, Reply{2000, kPacedIntervalUs}, Reader::Command, tasks);
            auto s8 = run_round(dir / "paced-spin", kMembers, Reply{2000, kPacedIntervalUs, Pacing::Spin},
                                Reader::Command, tasks);
            if (!a || !r1 || !r8 || !later8 || !short8 || !c8 || !p8 || !s8) {
                state.SkipWithError("a case failed");
                tasks->shutdown();
                return;
            }
            keep(alone, *a, a->chunks_per_second);
            keep(one, *r1, a->chunks_per_second);
            keep(eight, *r8, a->chunks_per_second);
            keep(eight_later, *later8, a->chunks_per_second);
            keep_costs(*short8, *r8);
            keep(command, *c8, a->chunks_per_second);
            keep_paced(paced, *p8);
            keep_paced(paced_spin, *s8);
        }
    }
    const auto report = [&](std::string_view name, const Series& s, bool round) {
        const std::string n(name);
        state.counters[n + "_chunks_s"] = median(s.rate);
        state.counters[n + "_cpu_ns"] = median(s.cpu);
        if (round)
            state.counters[n + "_reply_cpu_ns"] = median(s.reply_cpu);
        state.counters[n + "_drain_us"] = median(s.drain);
        if (round)
            state.counters[n + "_of_agent"] = median(s.ratio);
    };
    report("agent", alone, false);
    report("round1", one, true);
    report("round8", eight, true);
    report("round8_later", eight_later, true);
    state.counters["round8_fixed_reply_cpu_us"] = median(costs.fixed_reply_us);
    state.counters["round8_fixed_cpu_us"] = median(costs.fixed_us);
    state.counters["round8_marginal_reply_cpu_ns"] = median(costs.marginal_reply_ns);
    state.counters["round8_marginal_cpu_ns"] = median(costs.marginal_ns);
    report("send_to_all8", command, true);
    const auto report_paced = [&](std::string_view name, const Paced& p) {
        const std::string n(name);
        state.counters[n + "_median_us"] = median(p.median);
        state.counters[n + "_p99_us"] = median(p.p99);
        state.counters[n + "_cpu_ns"] = median(p.cpu);
    };
    report_paced("paced", paced);
    report_paced("paced_spin", paced_spin);
    tasks->shutdown();
    fs::remove_all(dir);
}
BENCHMARK(BM_RoundSideBySide)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace talvaro::commands::benchmarks

BENCHMARK_MAIN();
