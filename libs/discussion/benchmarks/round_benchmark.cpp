// A round to 8 members whose agents each stream 2,000 reply chunks as fast as they can, read item
// by item and in batches. Reported: the time from the last chunk any agent wrote to the last
// chunk leaving the router, and the process CPU time per chunk (the agents' writer threads
// included).
//
// talvaro_discussion_benchmark --benchmark_counters_tabular=true

#include "agents/active_agent_session_registry.hpp"
#include "core/channel.hpp"
#include "core/task_runner.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/default_discussion_service.hpp"
#include "domain/meeting/meeting_cache.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace talvaro;
using Clock = std::chrono::steady_clock;

// Together these make 8 x 2,000 = 16,000 chunks a round, the count at which the reader takes its
// final time stamp.
constexpr int kMembers = 8;
constexpr int kChunks = 2000;

// Discards its input, so that writing logs adds nothing to the measured CPU time.
class QuietLog final : public logging::MainLog {
public:
    void log(logging::LogLevel, std::string_view, const nlohmann::json&) override {}
};

// Answers every prompt with kChunks chunks and a done chunk, written by a task of its runner.
class FloodAgent final : public agent_client::AgentClient {
public:
    FloodAgent(std::shared_ptr<core::TaskRunner> tasks, std::shared_ptr<std::atomic<std::int64_t>> last_write)
        : tasks_(std::move(tasks)), last_write_(std::move(last_write))
    {
    }
    const domain::AgentType& agent_type() const override { return type_; }
    bool check_availability() override { return true; }
    core::Result<std::string, agent_client::AgentClientError> start(std::optional<std::string>) override
    {
        return std::string("flood");
    }
    core::Result<void, agent_client::AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations&) override
    {
        return {};
    }
    core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, agent_client::AgentClientError>
    send(std::string prompt) override
    {
        // Goes through send_operation and lets the outcome receiver drop, since this form returns
        // just the two streams.
        auto operation = TRY(send_operation(std::move(prompt)));
        return std::pair{std::move(operation.reply), std::move(operation.activity)};
    }
    core::Result<agent_client::AgentOperation, agent_client::AgentClientError>
    send_operation(std::string prompt) override
    {
        auto [reply, reply_receiver] = core::channel<agent_client::ReplyItem>(256);
        auto [outcome, outcome_receiver] = core::watch<agent_client::OutcomeValue>(std::nullopt);
        // Broadcasts are answered with one short chunk.
        const int chunks = prompt.find("HOST_MESSAGE") != std::string::npos ? kChunks : 1;
        // Shared, so that the copy captured by the task keeps the publisher alive after this
        // method returns.
        auto publisher = std::make_shared<agent_client::OutcomePublisher>(std::move(outcome));
        // The captures hold everything the task needs without going through the agent object, so
        // the task does not depend on the agent's lifetime.
        const bool spawned = tasks_->spawn("flood", [reply, publisher, chunks, last = last_write_](std::stop_token) {
            for (int i = 0; i < chunks; ++i) {
                if (!reply.send(agent_client::ReplyChunkFromAgent{"chunk ", false}))
                    break;
                // Stamps the last chunk of a full flood, at i = 1,999, once its send has returned.
                // A one-chunk answer also reaches its last chunk, at i = 0, but fails the second
                // test and leaves the stamp alone. Relaxed order is enough for storing a plain
                // number that guards no other data.
                if (i + 1 == chunks && chunks == kChunks)
                    last->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            }
            core::discard(reply.send(agent_client::ReplyChunkFromAgent{"", true}));  // a reader that left is fine
            // The outcome follows the done chunk, so the reply is complete before the operation is
            // reported as finished.
            publisher->send(agent_client::OutcomeValue(agent_client::OperationResult()));
        });
        // Without the task nobody would write the reply or the outcome, so the refusal is returned
        // as an error instead.
        if (!spawned)
            return std::unexpected(
                agent_client::AgentClientError(agent_client::AgentClientErrorCode::StreamFailure, "Runner stopped"));
        return agent_client::AgentOperation{agent_client::ReplyStream::from_receiver(std::move(reply_receiver)),
                                            agent_client::ActivityStream(), std::move(outcome_receiver)};
    }
    core::Result<void, agent_client::AgentClientError> interrupt() override { return {}; }
    core::Result<void, agent_client::AgentClientError> stop() override { return {}; }

private:
    std::shared_ptr<core::TaskRunner> tasks_;
    std::shared_ptr<std::atomic<std::int64_t>> last_write_;
    domain::AgentType type_;
};

// User and system time of the whole process, all threads included. With 1 s + 500,000 us of user
// time and 0 s + 250,000 us of system time it returns 1.75.
double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Argument 1: the round read in batches, as the application's delivery reads it; 0: item by item.
void BM_RoundOfEightFloodingMembers(benchmark::State& state)
{
    const bool in_batches = state.range(0) != 0;
    auto tasks = std::make_shared<core::TaskRunner>();
    auto log = std::make_shared<QuietLog>();
    auto registry = std::make_shared<agents::ActiveAgentSessionRegistry>();
    auto cache = std::make_shared<domain::MeetingCache>();
    // One stamp shared by the eight agents: each overwrites it at its own end, so after a round it
    // holds the value stored last.
    auto last_write = std::make_shared<std::atomic<std::int64_t>>(0);
    domain::Meeting meeting;
    meeting.id = "bench";
    meeting.status = domain::MeetingStatus::Active;
    for (int i = 0; i < kMembers; ++i) {
        domain::MeetingMember member;
        member.id = "m" + std::to_string(i);
        member.meeting_id = meeting.id;
        member.agent_member.name = "Member " + member.id;
        member.agent_session_id = "s" + std::to_string(i);
        // The agent is registered under the very session id the member carries, which ties the two
        // together.
        registry->set(*member.agent_session_id, std::make_shared<FloodAgent>(tasks, last_write));
        meeting.members.push_back(std::move(member));
    }
    // The cache gets its own copy of the meeting, so the members must be complete by this point;
    // the rounds below name it by id only.
    cache->with_meetings([&](auto& map) { map[meeting.id] = meeting; });
    auto service = std::make_shared<discussion::DefaultDiscussionService>(registry, tasks, log);
    discussion::DefaultDiscussionRouter router(service, cache, discussion::DeliveryContext{tasks, log});

    double drain_us = 0;
    double cpu_per_chunk_ns = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        // Read before the round is started, so the cost of sending the message is part of the
        // figure.
        const double cpu_before = process_cpu_seconds();
        auto round = router.message_to_all(meeting.id, "go");
        std::int64_t seen = 0;
        Clock::time_point last_out{};
        // Errors and items without text are passed over. The clock is read just once a round, at
        // the 16,000th chunk, so that taking the time does not weigh on each item.
        const auto count = [&](const discussion::RouterReplyItem& item) {
            if (item && !item->delta.empty()) {
                ++seen;
                if (seen == static_cast<std::int64_t>(kMembers) * kChunks)
                    last_out = Clock::now();
            }
        };
        if (in_batches) {
            std::vector<discussion::RouterReplyItem> batch;
            while (round.next_batch(batch)) {
                for (const auto& item : batch)
                    count(item);
                // Clearing a vector leaves its capacity in place, so the storage can serve the
                // next batch.
                batch.clear();
            }
        } else {
            while (auto item = round.next())
                count(*item);
        }
        const double cpu = process_cpu_seconds() - cpu_before;
        // The stamp is a bare tick count of the same clock, so it converts back to a time point
        // without loss.
        const auto last_in = Clock::time_point(Clock::duration(last_write->load()));
        // A last write at 5,000 us and a last chunk out at 5,120 us add 120 us to the sum.
        drain_us += std::chrono::duration<double, std::micro>(last_out - last_in).count();
        // For example, 0.032 s of CPU over 16,000 chunks is 2,000 ns per chunk.
        cpu_per_chunk_ns += cpu * 1e9 / static_cast<double>(seen);
        chunks += seen;
    }
    // As a rate counter this total is divided by the elapsed time, giving chunks per second; the
    // two below are plain averages over the rounds.
    state.counters["chunks"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
    state.counters["last_write_to_last_chunk_us"] = drain_us / static_cast<double>(state.iterations());
    state.counters["cpu_ns_per_chunk"] = cpu_per_chunk_ns / static_cast<double>(state.iterations());
    // Stopped after the last round, outside the timed loop, so that winding down the runner is not
    // measured.
    tasks->shutdown();
}
// Runs once item by item and once in batches. Wall-clock time is used because much of the work
// happens on the runner's threads, which the benchmark thread's own CPU time would miss.
BENCHMARK(BM_RoundOfEightFloodingMembers)
    ->ArgName("batches")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
