#pragma once

// Starts and stops one agent connection: the process, the read task that routes its lines and
// the write task that sends the client's answers back. "Runtime" here means the life of one
// connection - not the agent runtimes (agent_runtime_contracts/) nor a launch environment
// (app_runtime_env).

#include "agent_client/acp/json_rpc/detail/acp_message_router.hpp"
#include "agent_client/acp/json_rpc/detail/client_answers.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvaro::agent_client {

namespace runtime_tasks {
class RoutingSink;
}

class AcpRuntime {
public:
    AcpRuntime(AcpTransport transport, std::shared_ptr<AcpMessageRouter> router, core::Receiver<ClientAnswer> answers);
    // Ends the tasks still running.
    ~AcpRuntime();
    AcpRuntime(const AcpRuntime&) = delete;
    AcpRuntime& operator=(const AcpRuntime&) = delete;

    // Only the first call does anything; a failed launch is not retried.
    core::Result<void, AgentClientError> start();
    // Fails everything waiting with "ACP process stopped", then ends the process group and the
    // tasks. The runtime is never started again.
    core::Result<void, AgentClientError> stop();

    const AcpTransport& transport() const noexcept { return transport_; }
    const std::shared_ptr<AcpMessageRouter>& router() const noexcept { return router_; }

private:
    static void end_tasks(std::vector<std::jthread> tasks) noexcept;

    AcpTransport transport_;
    std::shared_ptr<AcpMessageRouter> router_;
    std::mutex answers_mutex_;  // the lock of the answer receiver
    std::optional<core::Receiver<ClientAnswer>> answers_;
    std::mutex lifecycle_mutex_;  // taken before the process lock
    std::vector<std::jthread> tasks_;
    std::shared_ptr<runtime_tasks::RoutingSink> sink_;
    std::atomic<bool> started_{false};
};

namespace runtime_tasks {

// Routes standard output on the output reader's thread, one line at a time in order, until
// closed: a stopped connection routes no further line. The runtime owns it; the reader and the
// read task hold it weakly, so neither keeps the router (which owns the process) alive.
class RoutingSink final : public StdoutSink {
public:
    explicit RoutingSink(std::shared_ptr<AcpMessageRouter> router) : router_(std::move(router)) {}
    bool ready() const override { return handed_over_.load(std::memory_order_acquire) == 0; }
    void receive_lines(std::string_view lines) override;
    void handed_over() override { handed_over_.fetch_add(1, std::memory_order_relaxed); }
    // The read task routed a handed-over batch of `bytes`.
    void routed_one(std::size_t bytes)
    {
        routed(bytes);
        handed_over_.fetch_sub(1, std::memory_order_release);
    }
    // No line is routed after this returns, except the rest of a batch already being routed.
    void close();

private:
    std::mutex mutex_;  // guards the handle only; routing runs without it
    std::shared_ptr<AcpMessageRouter> router_;
    nlohmann::json scratch_;  // only the reader's thread touches it
    std::atomic<std::size_t> handed_over_{0};
};

// Decodes and routes whole lines (each ending in "\n"): an invalid line fails everything
// waiting and the next line is read. The lines are one batch: the router's end_batch() follows
// the last.
void route_lines(const AcpTransport& transport, AcpMessageRouter& router, std::string_view lines,
                 nlohmann::json& scratch);

// Handles one process event on the read task: each line is decoded and routed; an invalid
// line fails everything waiting and reading goes on; the exit report fails everything waiting.
// `scratch` is the value every line is decoded into; the hooks see it only during their call.
void receive_event(const AcpTransport& transport, AcpMessageRouter& router, const AcpProcessEvent& event,
                   nlohmann::json& scratch);

// The read task: handles the process events until they end, the task is stopped or the router
// is gone. It holds the router and the sink weakly and locks them for one event at a time, so
// that it never keeps alive what the router's handlers lead to (the connection that owns it).
void read_events(std::stop_token stop, std::weak_ptr<AcpMessageRouter> router, core::Receiver<AcpProcessEvent> events,
                 std::weak_ptr<RoutingSink> sink = {});
void write_client_results(std::stop_token stop, AcpTransport transport, std::shared_ptr<AcpMessageRouter> router,
                          core::Receiver<ClientAnswer> answers);

}  // namespace runtime_tasks

}  // namespace talvaro::agent_client
