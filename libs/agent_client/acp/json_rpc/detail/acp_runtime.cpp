#include "agent_client/acp/json_rpc/detail/acp_runtime.hpp"

#include "agent_client/acp/detail/rpc_errors.hpp"
#include "core/thread_reaper.hpp"
#include "core/thread_start.hpp"
#include "core/trace.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace runtime_tasks {

void RoutingSink::receive_lines(std::string_view lines)
{
    std::shared_ptr<AcpMessageRouter> router;
    {
        std::lock_guard lock(mutex_);
        router = router_;
    }
    if (router)
        route_lines(router->transport(), *router, lines, scratch_);
}

void RoutingSink::close()
{
    std::shared_ptr<AcpMessageRouter> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(router_);
}

void receive_event(const AcpTransport& transport, AcpMessageRouter& router, const AcpProcessEvent& event,
                   nlohmann::json& scratch)
{
    if (event.kind == AcpProcessEvent::Kind::Exit) {
        transport.log("acp:process:failure", {{"emptyReason", event.text.empty()}});
        router.end(event.text.empty() ? kProcessExitedMessage : std::string_view(event.text));
        return;
    }
    if (event.kind == AcpProcessEvent::Kind::StdoutEnd) {
        transport.log("acp:process:stdout:end", nlohmann::json::object());
        router.end(event.text);
        return;
    }
    route_lines(transport, router, event.text, scratch);
}

void route_lines(const AcpTransport& transport, AcpMessageRouter& router, std::string_view lines,
                 nlohmann::json& scratch)
{
    std::string_view rest = lines;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Asked for every frame: the switch may be turned while a batch is read.
        auto decoded = transport.decode_into(line, transport.frame_log().selected(), scratch);
        if (decoded)
            router.receive(scratch);
        else
            router.fail(decoded.error());
    }
    router.end_batch();
}

void read_events(std::stop_token stop, std::weak_ptr<AcpMessageRouter> router, core::Receiver<AcpProcessEvent> events,
                 std::weak_ptr<RoutingSink> sink)
{
    std::vector<AcpProcessEvent> batch;
    nlohmann::json scratch;
    // False once the router is gone: nothing is left to route to. Should the lock be the last
    // reference, the router goes on this thread once the event is handled.
    auto handle = [&](const AcpProcessEvent& event) {
        const auto target = router.lock();
        if (!target)
            return false;
        receive_event(target->transport(), *target, event, scratch);
        if (event.kind == AcpProcessEvent::Kind::StdoutLines)
            if (const auto counted = sink.lock())
                counted->routed_one(event.text.size());
        return true;
    };
    for (;;) {
        auto event = events.recv(stop);
        if (!event || !handle(*event))
            return;
        batch.clear();
        events.drain_into(batch);
        for (const auto& more : batch) {
            if (stop.stop_requested() || !handle(more))
                return;
        }
    }
}

void write_client_results(std::stop_token stop, AcpTransport transport, std::shared_ptr<AcpMessageRouter> router,
                          core::Receiver<ClientAnswer> answers)
{
    for (;;) {
        auto answer = answers.recv(stop);
        if (!answer)
            return;
        const auto message = answer->error
            ? make_error_response(answer->id, answer->error->code, answer->error->message)
            : make_result(*answer->id, std::move(answer->result));
        // Queued, not waited for: a later answer is never held behind one the agent has not read.
        auto written = transport.write(message, kWriteNoWait);
        if (!written) {
            core::Trace::warn("ACP client response write failed", {{"subsystem", "acp"}});
            router->fail(written.error());
        }
    }
}

}  // namespace runtime_tasks

AcpRuntime::AcpRuntime(AcpTransport transport, std::shared_ptr<AcpMessageRouter> router,
                       core::Receiver<ClientAnswer> answers)
    : transport_(std::move(transport)), router_(std::move(router)), answers_(std::move(answers))
{
}

AcpRuntime::~AcpRuntime()
{
    if (sink_)
        sink_->close();
    end_tasks(std::move(tasks_));
}

void AcpRuntime::end_tasks(std::vector<std::jthread> tasks) noexcept
{
    for (auto& task : tasks)
        task.request_stop();
    for (auto& task : tasks) {
        // The read task runs the router's handlers, and a handler may hold, while it runs, the last
        // reference to the connection that owns this runtime. When it stops or lets go of the
        // connection there, the read task cannot join itself: the reaper joins it once it ends.
        core::join_or_reap(task);
    }
}

core::Result<void, AgentClientError> AcpRuntime::start()
{
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (started_.exchange(true))
        return {};
    transport_.log("acp:process:start", nlohmann::json::object());
    sink_ = std::make_shared<runtime_tasks::RoutingSink>(router_);
    auto events = transport_.process()->start(sink_);
    transport_.log("acp:process:start:result", {{"ok", events.has_value()}});
    if (!events)
        return std::unexpected(process_error(std::move(events.error())));

    tasks_.push_back(core::start_thread_or_panic(
        "acp-read",
        [router = std::weak_ptr<AcpMessageRouter>(router_), events = std::move(*events),
         sink = std::weak_ptr<runtime_tasks::RoutingSink>(sink_)](std::stop_token stop) mutable {
            runtime_tasks::read_events(std::move(stop), std::move(router), std::move(events), std::move(sink));
        }));
    std::optional<core::Receiver<ClientAnswer>> answers;
    {
        std::lock_guard lock(answers_mutex_);
        answers.swap(answers_);
    }
    if (answers)
        tasks_.push_back(core::start_thread_or_panic(
            "acp-write",
            [transport = transport_, router = router_, answers = std::move(*answers)](std::stop_token stop) mutable {
                runtime_tasks::write_client_results(std::move(stop), std::move(transport), std::move(router),
                                                    std::move(answers));
            }));
    return {};
}

core::Result<void, AgentClientError> AcpRuntime::stop()
{
    std::vector<std::jthread> tasks;
    core::Result<void, AcpProcessError> stopped;
    {
        std::lock_guard lifecycle(lifecycle_mutex_);
        router_->fail(kProcessStoppedMessage);
        transport_.log("acp:process:stop:start", nlohmann::json::object());
        stopped = transport_.process()->stop();
        transport_.log("acp:process:stop:end", {{"ok", stopped.has_value()}});
        if (sink_)
            sink_->close();
        tasks.swap(tasks_);
    }
    // Joined without the lifecycle lock: a hook on the read task may itself be stopping.
    end_tasks(std::move(tasks));
    if (!stopped)
        return std::unexpected(process_error(stopped.error()));
    return {};
}

}  // namespace talvaro::agent_client
