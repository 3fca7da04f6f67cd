// Forming a meeting of N members, each a real fake_acp_agent process behind a real ACP client
// that takes `delay` to open its session and `delay` to answer the setup prompt. Members are
// prepared at once, so three members should take about the time of one.
//
// talvaro_meeting_formation_benchmark --benchmark_counters_tabular=true

#include "agents/active_agent_session_registry.hpp"
#include "common_skills/implementation/selected.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "core/task_runner.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "meeting_formation/default_meeting_formation_router.hpp"
#include "meeting_formation/default_meeting_formation_service.hpp"
#include "meeting_formation/testing/acp_agent_client_factory.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace {

using namespace talvaro;

// Drops every line but counts the completed formations.
class CompletionLog final : public logging::MainLog {
public:
    void log(logging::LogLevel, std::string_view message, const nlohmann::json&) override
    {
        // This exact text is the only signal that a formation has ended; if it differed from what
        // is logged, wait_for would block without end.
        if (message != "formation:createMeeting:complete")
            return;
        std::lock_guard lock(mutex_);
        ++completed_;
        changed_.notify_all();
    }
    // Waits for a running total, not for the next event, so a completion logged before the wait
    // begins still counts.
    void wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return completed_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t completed_ = 0;
};

// The number keeps ids and names distinct within a meeting: 0 gives "grok-0" and "Grok 0".
domain::AgentMember grok(int n)
{
    domain::AgentMember member;
    member.id = "grok-" + std::to_string(n);
    member.name = "Grok " + std::to_string(n);
    member.agent_type.provider = domain::AgentProvider::Xai;
    member.agent_type.product = domain::AgentProduct{domain::AgentProductName::GrokBuild, std::nullopt};
    return member;
}

// Times the span from the create_meeting call to the completion line in the log. The work happens
// in other threads and processes, so the registration below asks for wall-clock time; CPU time of
// this thread would miss most of it.
void BM_FormMeeting(benchmark::State& state)
{
    // The two ranges follow the order of Args below: {3, 50} means three members and 50 ms per
    // step.
    const int members = static_cast<int>(state.range(0));
    const int delay_ms = static_cast<int>(state.range(1));
    auto client_tasks = std::make_shared<core::TaskRunner>();
    test_support::TempDir dir("talvaro-formation-bench");
    auto log = std::make_shared<CompletionLog>();
    auto factory = std::make_shared<meeting_formation::testing::AcpAgentClientFactory>(
        meeting_formation::testing::FakeAcpAgentSettings{FAKE_ACP_AGENT_PATH, dir.path(), {"Ready."}, delay_ms},
        client_tasks, log);
    auto service = meeting_formation::DefaultMeetingFormationService::with_components(
        factory, std::make_shared<agents::ActiveAgentSessionRegistry>(),
        std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
        std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log);
    auto cache = std::make_shared<domain::MeetingCache>();
    auto tasks = std::make_shared<core::TaskRunner>();
    meeting_formation::DefaultMeetingFormationRouter router(service, cache, nullptr, tasks, log);
    std::vector<domain::AgentMember> chosen;
    for (int i = 0; i < members; ++i)
        chosen.push_back(grok(i));

    std::size_t formed = 0;
    std::size_t joined = 0;
    for (auto _ : state) {
        auto meeting = router.create_meeting(std::nullopt, chosen, std::nullopt, nullptr);
        if (!meeting) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(meeting.error().message.c_str());
            break;
        }
        // Counts up first, so the n-th meeting waits for the n-th completion.
        log->wait_for(++formed);
        // Counting the members and abandoning the meeting are kept out of the measured time.
        state.PauseTiming();
        // The final member states are read from the cache by id, after the completion was logged,
        // instead of from the value that create_meeting returned earlier.
        const auto result = cache->get(meeting->id).value();
        for (const auto& member : result.members)
            joined += member.status == domain::MeetingMemberStatus::Joined ? 1 : 0;
        benchmark::DoNotOptimize(service->abandon_meeting(result));
        state.ResumeTiming();
    }
    state.counters["members"] = members;
    // Equals the member count when everyone joined: 60 joins over 20 meetings give 3. The check
    // avoids a division by zero when the first creation fails.
    state.counters["joined_per_meeting"] = formed ? static_cast<double>(joined) / static_cast<double>(formed) : 0;
    // Runs while the router, service and cache are still in scope, since locals are destroyed only
    // after this line.
    tasks->shutdown();
}

// One member against three, side by side, with agents that take 0 and 50 ms per step.
BENCHMARK(BM_FormMeeting)
    ->ArgNames({"members", "delay_ms"})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({1, 50})
    ->Args({3, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
