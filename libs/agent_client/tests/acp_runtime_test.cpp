/*
 * Checks how a connection ends and what its waiters learn, against a fake agent scripted in JSON
 * steps. Pending requests and notification waits are opened first, then the agent exits, writes an
 * unreadable line, or the test stops or drops the connection. Consumers pushed into the routes run
 * inside the routing of an update, which lets tests count updates, stop the connection from there
 * or let go of it there. Tests about lifetime assemble the components themselves, to control when
 * these are destroyed. Ends that happen on other threads or in other processes are polled with a
 * time limit.
 */
#include "agent_client/acp/json_rpc/detail/acp_runtime.hpp"
#include "connection_support.hpp"
#include "core/thread_reaper.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <latch>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

TEST(Runtime, AgentExitFailsEveryWaiterWithTheExitReport)
{
    // The agent exits only after it has read both requests, so both are open when the process ends
    // and both must get the same report. The message joins the agent's name with its stderr line,
    // without the newline.
    const nlohmann::json steps = nlohmann::json::array({
        {{"expect", "first"}},
        {{"expect", "second"}},
        {{"stderr", "Error: invalid API key\n"}},
        {{"exit", 3}},
    });
    Connection connection(nlohmann::json{{"steps", steps}});
    connection.start();
    auto first = connection.client().start_request("first", nlohmann::json::object()).value();
    auto second = connection.client().start_request("second", nlohmann::json::object()).value();
    for (auto* pending : {&first, &second}) {
        auto result = AcpRequestClient::to_result(pending->result());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "fake-agent/acp exited: Error: invalid API key");
        // A crash is no lost sign-in, whatever the agent printed before it.
        EXPECT_EQ(result.error().code(), AgentClientErrorCode::StreamFailure);
    }
    // This entry may be written after the waiters have woken, so it is waited for. The process
    // failure below is looked up without a wait: it has to be in the log by then.
    const auto failed = connection.log().wait_for("acp:requests:failed", test_support::kMustHappen);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->meta["processExited"], false);
    EXPECT_EQ(failed->meta["processStopped"], false);
    EXPECT_EQ(failed->meta["name"], "fake-agent/acp");
    const auto failure = connection.log().find("acp:process:failure");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->meta["emptyReason"], false);
}

TEST(Runtime, InvalidLineFailsThePendingRequestsAndReadingGoesOn)
{
    // A line that is not JSON carries no id to match, so the open request fails with it. The agent
    // then goes on to its next step, and the second request shows that the same connection still
    // reads and answers.
    const nlohmann::json steps = nlohmann::json::array({
        {{"expect", "first"}},
        {{"stdout", "this is not json\n"}},
        {{"expect", "second"}, {"respond", {{"ok", true}}}},
    });
    Connection connection(nlohmann::json{{"steps", steps}});
    connection.start();
    auto first = connection.client().request("first", nlohmann::json::object());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "ACP process emitted invalid JSON");
    EXPECT_EQ(first.error().code(), AgentClientErrorCode::StreamFailure);
    auto second = connection.client().request("second", nlohmann::json::object());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, nlohmann::json({{"ok", true}}));
}

// One way a connection can end, with the error a notification wait must then report.
struct NotificationEndCase {
    const char* name;
    nlohmann::json steps;  // after the agent has read "go"
    NotificationError::Kind kind;
    std::string_view message;
    // Whether the error also carries the connection's own AgentClientError as its cause: yes after
    // an unreadable line, no after an exit.
    bool keeps_failure;
};

TEST(Runtime, NotificationWaitsEndWithTheConnectionsFailureKept)
{
    const NotificationEndCase cases[] = {
        {"unreadable line", nlohmann::json::array({{{"stdout", "this is not json\n"}}, {{"hang", true}}}),
         NotificationError::Kind::ConnectionFailed, "ACP process emitted invalid JSON", true},
        {"exit", nlohmann::json::array({{{"stderr", "Error: invalid API key\n"}}, {{"exit", 3}}}),
         NotificationError::Kind::ConnectionEnded, "fake-agent/acp exited: Error: invalid API key", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "go" request is a gate. The agent misbehaves only after reading it, and it is sent
        // after the wait is registered, so the failure cannot come before there is a waiter.
        auto steps = nlohmann::json::array({{{"expect", "go"}}});
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}});
        connection.start();
        // No step sends a notification "x", so the predicate has nothing to accept and the wait
        // can end only with the connection or at its time limit.
        auto wait = connection.components().notifications->wait(
            "x", [](const nlohmann::json&) { return true; }, test_support::kMustHappen);
        auto go = connection.client().start_request("go", nlohmann::json::object()).value();
        const auto ended = wait.result();
        ASSERT_FALSE(ended.has_value());
        EXPECT_EQ(ended.error().kind, c.kind);
        EXPECT_EQ(ended.error().message, c.message);
        EXPECT_EQ(ended.error().cause.has_value(), c.keeps_failure);
        if (ended.error().cause) {
            EXPECT_EQ(ended.error().cause->code(), AgentClientErrorCode::StreamFailure);
            EXPECT_EQ(ended.error().cause->message(), c.message);
        }
    }
}

TEST(Runtime, InvalidUtf8OnStandardOutputDoesNotEndTheConnection)
{
    // The bytes are given as hex because a JSON script cannot hold invalid UTF-8 as text. The
    // agent writes them without waiting for a request, so "after" may be sent before or after they
    // are read; it must succeed in both orders.
    const nlohmann::json steps = nlohmann::json::array({
        {{"stdout_hex",
          "7b226a736f6e727063223a22322e30222c226d6574686f64223a22782f6e6f7465222c22706172616d73223a22ff227d0a"}},
        {{"expect", "after"}, {"respond", {{"ok", true}}}},
    });
    Connection connection(nlohmann::json{{"steps", steps}});
    connection.start();
    auto after = connection.client().request("after", nlohmann::json::object());
    ASSERT_TRUE(after.has_value()) << after.error().message();
}

TEST(Runtime, StopFailsWaitersAsCancelledAndLeavesNoProcess)
{
    testing::TempDir scratch;
    const auto pid_file = scratch.path() / "grandchild.pid";
    // The agent starts a grandchild, takes one request and then hangs, and it is told to stay when
    // its input closes. Its end, and the grandchild's, must therefore come from stop().
    const nlohmann::json steps = nlohmann::json::array({
        {{"fork_grandchild", {{"pid_file", pid_file.string()}}}},
        {{"expect", "never-answered"}},
        {{"hang", true}},
    });
    Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}});
    connection.start();
    auto pending = connection.client().start_request("never-answered", nlohmann::json::object()).value();
    auto wait = connection.components().notifications->wait(
        "x", [](const nlohmann::json&) { return true; }, test_support::kMustHappen);
    // The newline marks the number as complete. Without this check a file caught at "123" of
    // "12345" would give the pid of some other process.
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(pid_file).find('\n') != std::string::npos; }));
    const pid_t grandchild = std::stoi(testing::read_file(pid_file));
    const pid_t child = static_cast<pid_t>(connection.components().runtime->transport().process()->pid());

    ASSERT_TRUE(connection.components().runtime->stop().has_value());
    // A stop asked for by this side reports Cancelled, whereas an agent that exits by itself gives
    // StreamFailure.
    auto result = AcpRequestClient::to_result(pending.result());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ACP process stopped");
    EXPECT_EQ(result.error().code(), AgentClientErrorCode::Cancelled);
    // The expected error names no cause: a wanted stop is an end of the connection and not a
    // failure of it.
    EXPECT_EQ(wait.result(),
              NotificationResult(
                  std::unexpected(NotificationError{NotificationError::Kind::ConnectionEnded, "ACP process stopped"})));
    // The child must be gone once stop() has returned. The grandchild is not this process's child
    // and cannot be waited for here, so its end is polled.
    EXPECT_FALSE(testing::process_alive(child));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));

    const auto failed = connection.log().find("acp:requests:failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->meta["processStopped"], true);
    const auto end = connection.log().find("acp:process:stop:end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->meta["ok"], true);
    EXPECT_EQ(end->meta["processId"], child);

    // After a stop, a new request fails at once with the same message as on a connection that was
    // not started.
    auto later = connection.client().request("late", nlohmann::json::object());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "ACP process not running");
}

TEST(Runtime, AFailingProcessStopIsTheStopsErrorAndLoggedAsNotOk)
{
    Connection connection(nlohmann::json{{"steps", nlohmann::json::array({{{"hang", true}}})}});
    connection.start();
    const pid_t child = static_cast<pid_t>(connection.components().runtime->transport().process()->pid());
    // Reaped behind the connection's back: the stop cannot look at the child any more.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // waitpid() collects the killed child, so the kernel no longer knows it as a child of this
    // process. The wait inside stop() then gets ECHILD, which is number 10 on Linux and appears in
    // the message below.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    auto stopped = connection.components().runtime->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_NE(stopped.error().message().find("No child processes (os error 10)"), std::string::npos);
    // The closing entry is written on the failing path too, so a log with a stop's start also
    // shows how it ended.
    const auto end = connection.log().find("acp:process:stop:end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->meta["ok"], false);
}

TEST(Runtime, StopFreesAWriterBlockedOnAnAgentThatDoesNotRead)
{
    Connection connection(nlohmann::json{{"read_stdin", false}, {"steps", nlohmann::json::array({{{"hang", true}}})}});
    // The text is 4,194,304 bytes, while a Linux pipe holds 65,536 by default and the agent reads
    // none of it.
    connection.start();
    // Far more than a pipe holds: the write blocks until the agent's group is gone.
    const nlohmann::json params = {{"text", std::string(4 * 1024 * 1024, 'x')}};
    // The outer optional tells "request() returned" from "still blocked"; the inner result tells
    // success from failure.
    std::optional<core::Result<nlohmann::json, AgentClientError>> outcome;
    std::jthread writer([&] { outcome = connection.client().request("session/prompt", params); });
    // Gives the writer time to fill the pipe and block. Should it be slower than that, the request
    // meets a stopped connection and fails as well, so the checks below hold either way.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(connection.components().runtime->stop().has_value());
    // The join orders the writer's assignment before the reads below, which is why outcome needs
    // no lock.
    writer.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());
}

class CountingConsumer final : public SessionUpdateConsumer {
public:
    void receive_session_update(const nlohmann::json&) override { ++seen; }
    // Atomic because the routing side increments it while the test thread polls it.
    std::atomic<std::size_t> seen = 0;
};

// Checks that updates arrive one at a time and in the agent's order.
class OrderConsumer final : public SessionUpdateConsumer {
public:
    void receive_session_update(const nlohmann::json& params) override
    {
        // exchange() returns the former value, so a call that enters while another is still inside
        // finds true and records the overlap.
        if (inside.exchange(true))
            overlapped = true;
        const auto seq = params["_meta"]["seq"].get<std::int64_t>();
        // With 0, 1, 3 the third update meets next == 2 and sets the flag; with 0, 1, 1 the
        // repeated one does. The flag is not cleared again, so one gap or duplicate is enough to
        // fail the test.
        if (seq != next)
            out_of_order = true;
        next = seq + 1;
        inside = false;
        // The release store comes last and pairs with the acquire load in the test, so once the
        // test sees the final count it may also read out_of_order, which is a plain bool.
        received.store(next, std::memory_order_release);
    }
    std::atomic<bool> inside = false;
    std::atomic<bool> overlapped = false;
    bool out_of_order = false;
    std::int64_t next = 0;
    std::atomic<std::int64_t> received = 0;
};

TEST(Runtime, UpdatesOfAFloodArriveOnceEachInOrder)
{
    constexpr std::int64_t kCount = 300000;
    const nlohmann::json steps = nlohmann::json::array({{{"flood", {{"count", kCount}, {"batch_bytes", 65536}}}}});
    auto consumer = std::make_shared<OrderConsumer>();
    // The routes callback adds the consumer while the connection is being built, before start(),
    // so the first update of the flood already finds it.
    Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}},
                          {.routes = [&](const RpcComponentParts&, RouterRoutes& routes) {
                              routes.session_update_consumers.push_back(consumer);
                          }});
    connection.start();
    // Far more updates than any other test reads, slow under the sanitizers.
    constexpr auto kFloodMustArrive = 60s;
    // Numbers run from 0, so received reaches 300000 after update 299999. If that last one were
    // lost, the wait would run into its limit.
    ASSERT_TRUE(testing::eventually([&] { return consumer->received.load(std::memory_order_acquire) == kCount; },
                                    kFloodMustArrive));
    EXPECT_FALSE(consumer->overlapped);
    EXPECT_FALSE(consumer->out_of_order);
}

TEST(Runtime, DroppingTheConnectionInTheMiddleOfAFloodEndsEverything)
{
    testing::TempDir dir;
    // Two million updates are far more than the thousand the test waits for, so the flood is still
    // running when the block below ends.
    const nlohmann::json steps = nlohmann::json::array({{{"flood", {{"count", 2000000}, {"batch_bytes", 65536}}}}});
    auto consumer = std::make_shared<CountingConsumer>();
    pid_t child = 0;
    {
        auto components =
            rpc_components::assemble(testing::fake_agent({{"steps", steps}, {"on_eof", "stay"}}, dir.path()),
                                     ConnectionSettings{std::make_shared<logging::CapturingMainLog>(),
                                                        [](std::string_view) { return std::optional<std::string>(); }},
                                     [&](const RpcComponentParts&, RouterRoutes& routes) {
                                         routes.session_update_consumers.push_back(consumer);
                                     });
        ASSERT_TRUE(components.runtime->start().has_value());
        child = static_cast<pid_t>(components.runtime->transport().process()->pid());
        ASSERT_TRUE(testing::eventually([&] { return consumer->seen > 1000; }));
    }
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(child); }));
    // Two readings 50 ms apart must agree: once the connection is gone, no thread may still
    // deliver updates. The consumer outlives it through the test's own pointer.
    const auto seen = consumer->seen.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(consumer->seen.load(), seen);
}

// Settings for tests that assemble their connection directly; members not listed keep their
// defaults.
ConnectionSettings quiet_settings()
{
    return ConnectionSettings{std::make_shared<logging::CapturingMainLog>(),
                              [](std::string_view) { return std::optional<std::string>(); }};
}

// What a test keeps of a connection it lets go of: enough to see that every part of it ended.
struct LetGoConnection {
    // Call it after a successful start(), since it reads the pid of the running process. The weak
    // pointers do not keep the connection alive, and the pid is copied because the process object
    // will be gone when it is checked.
    void watch(const std::shared_ptr<AcpRuntime>& connection)
    {
        runtime = connection;
        router = connection->router();
        process = connection->transport().process();
        child = static_cast<pid_t>(connection->transport().process()->pid());
    }
    // Covers the objects only. Whether the operating system's process has ended is checked
    // separately through child.
    bool parts_gone() const { return runtime.expired() && router.expired() && process.expired(); }

    std::weak_ptr<AcpRuntime> runtime;
    std::weak_ptr<AcpMessageRouter> router;
    std::weak_ptr<AcpProcess> process;
    pid_t child = 0;
};

// One update routed, then an agent that neither writes nor exits: the output reader and the read
// task both wait for more.
nlohmann::json one_update_then_silence()
{
    return {{"steps",
             nlohmann::json::array({
                 {{"notify", "session/update"}, {"params", {{"sessionId", "s"}}}},
                 {{"hang", true}},
             })},
            {"on_eof", "stay"}};
}

TEST(Runtime, LettingGoOfTheLastReferenceWhileItsThreadsWaitEndsTheConnection)
{
    testing::TempDir dir;
    auto consumer = std::make_shared<CountingConsumer>();
    LetGoConnection connection;
    {
        auto components =
            rpc_components::assemble(testing::fake_agent(one_update_then_silence(), dir.path()), quiet_settings(),
                                     [&](const RpcComponentParts&, RouterRoutes& routes) {
                                         routes.session_update_consumers.push_back(consumer);
                                     });
        ASSERT_TRUE(components.runtime->start().has_value());
        connection.watch(components.runtime);
        // Waits until the update has been routed, so the connection is dropped while its threads
        // are idle and not in the middle of delivery.
        ASSERT_TRUE(testing::eventually([&] { return consumer->seen == 1; }));
    }
    EXPECT_TRUE(testing::eventually([&] { return connection.parts_gone(); }));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(connection.child); }));
}

// Holds the connection while it reacts to an update, and there lets go of it after the test has.
class LettingGoConsumer final : public SessionUpdateConsumer {
public:
    void receive_session_update(const nlohmann::json&) override
    {
        // Only the first update takes part. A second pass would count the latches down below zero,
        // which the standard does not allow.
        if (taken.exchange(true))
            return;
        // The test still owns the connection at this point, so lock() succeeds. holding then tells
        // the test that a second owner exists, and test_let_go holds this thread until the test
        // has dropped its own reference.
        auto held = runtime.lock();
        holding.count_down();
        test_let_go.wait();
        held.reset();  // the last reference: the connection ends on this thread
        let_go.count_down();
    }
    // Weak because the connection's routes own this consumer; a strong pointer back would form a
    // cycle and keep the connection alive for good.
    std::weak_ptr<AcpRuntime> runtime;
    std::atomic<bool> taken = false;
    std::latch holding{1};
    std::latch test_let_go{1};
    std::latch let_go{1};
};

TEST(Runtime, AHookHoldingTheLastReferenceEndsTheConnectionOnItsOwnThread)
{
    testing::TempDir dir;
    auto consumer = std::make_shared<LettingGoConsumer>();
    LetGoConnection connection;
    // The counter covers the whole process and earlier tests may have raised it, so the last check
    // compares with this value and not with zero.
    const auto reaped = core::reaped_thread_count();
    {
        auto components =
            rpc_components::assemble(testing::fake_agent(one_update_then_silence(), dir.path()), quiet_settings(),
                                     [&](const RpcComponentParts&, RouterRoutes& routes) {
                                         routes.session_update_consumers.push_back(consumer);
                                     });
        // Set before start(), since the update may be routed as soon as the agent runs and the
        // hook locks this pointer at once.
        consumer->runtime = components.runtime;
        ASSERT_TRUE(components.runtime->start().has_value());
        connection.watch(components.runtime);
        // try_wait() is polled instead of calling wait(), so a hook that is not reached fails the
        // test rather than hanging it.
        ASSERT_TRUE(testing::eventually([&] { return consumer->holding.try_wait(); }));
    }
    // The test's components are gone, yet the hook's reference alone must still keep the
    // connection alive.
    EXPECT_FALSE(connection.runtime.expired());
    consumer->test_let_go.count_down();
    ASSERT_TRUE(testing::eventually([&] { return consumer->let_go.try_wait(); }));
    EXPECT_TRUE(testing::eventually([&] { return connection.parts_gone(); }));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(connection.child); }));
    // The thread it ended on cannot join itself: the reaper has joined it.
    EXPECT_TRUE(testing::eventually([&] { return core::reaped_thread_count() > reaped; }));
}

// Stops the connection from inside the routing of an update, as a consumer reacting to it would.
class StoppingConsumer final : public SessionUpdateConsumer {
public:
    void receive_session_update(const nlohmann::json&) override
    {
        // The exchange runs only if the lock succeeded, so a failed lock does not use up the
        // single stop. Later updates find stopped set and do nothing.
        if (auto target = runtime.lock(); target && !stopped.exchange(true))
            result = target->stop().has_value();
    }
    std::weak_ptr<AcpRuntime> runtime;
    std::atomic<bool> stopped = false;
    // Stored after stop() has returned, so true also shows that stopping from the connection's own
    // routing does not block on itself.
    std::atomic<bool> result = false;
};

TEST(Runtime, AHookMayStopTheConnectionItIsCalledFrom)
{
    const nlohmann::json steps = nlohmann::json::array({
        {{"notify", "session/update"}, {"params", {{"sessionId", "s"}}}},
        {{"hang", true}},
    });
    auto consumer = std::make_shared<StoppingConsumer>();
    Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}},
                          {.routes = [&](const RpcComponentParts&, RouterRoutes& routes) {
                              routes.session_update_consumers.push_back(consumer);
                          }});
    consumer->runtime = connection.components().runtime;
    connection.start();
    const pid_t child = static_cast<pid_t>(connection.components().runtime->transport().process()->pid());
    // stopped is set before stop() begins and result after it ends, so the two are polled in turn.
    ASSERT_TRUE(testing::eventually([&] { return consumer->stopped.load(); }));
    EXPECT_TRUE(testing::eventually([&] { return consumer->result.load(); }));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(child); }));
}

TEST(Runtime, StartTwiceAndStopBeforeStart)
{
    Connection idle(nlohmann::json::object());
    // With no process to end, stop() still succeeds and writes the same log entries as for a
    // running one.
    ASSERT_TRUE(idle.components().runtime->stop().has_value());
    EXPECT_TRUE(idle.log().contains("acp:requests:failed"));
    EXPECT_TRUE(idle.log().contains("acp:process:stop:start"));
    EXPECT_EQ(idle.log().find("acp:process:stop:end")->meta["ok"], true);

    Connection connection(nlohmann::json::object());
    connection.start();
    // The second start() reports success without launching again: the log keeps a single start
    // entry.
    ASSERT_TRUE(connection.components().runtime->start().has_value());
    EXPECT_EQ(connection.log().count("acp:process:start"), 1u);
    const auto first = connection.log().find("acp:process:start");
    // This entry is written before the launch, when there is no pid yet; the result entry carries
    // the number.
    EXPECT_TRUE(first->meta["processId"].is_null());
    const auto result = connection.log().find("acp:process:start:result");
    EXPECT_EQ(result->meta["ok"], true);
    EXPECT_TRUE(result->meta["processId"].is_number());
}

TEST(Runtime, LaunchFailureIsReportedAndNotRetried)
{
    auto log = std::make_shared<logging::CapturingMainLog>();
    auto components = rpc_components::assemble(
        AcpProcessOptions{AcpProcessCommand("/nonexistent/agent", {}), "x/acp", std::nullopt, {}},
        ConnectionSettings{log, [](std::string_view) { return std::optional<std::string>(); }});
    auto started = components.runtime->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_EQ(log->find("acp:process:start:result")->meta["ok"], false);
    // The path still does not exist, so a second launch would fail again. Success here means that
    // start() did not try, and the request below shows that nothing is running.
    EXPECT_TRUE(components.runtime->start().has_value());
    EXPECT_EQ(components.request_client.request("initialize", nlohmann::json::object()).error().message(),
              "ACP process not running");
}

}  // namespace
}  // namespace talvaro::agent_client
