/*
 * Drives one prompt attempt to its end on a task of its own. drain_operation looks up the
 * session's update stream, opens one watch channel for the reply result and one for the outcome,
 * and spawns a task owning the guard, the response and both publishers. The task alternates
 * between a bounded wait for the response and a flush of queued activity to the forwarder; once
 * the response is there, it ends the guard and then publishes both results. Reply text does not
 * pass through the task: the returned reader takes it from the shared stream.
 */
#include "agent_client/acp/prompt/detail/reply_stream.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/prompt/detail/prompt_timing.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/select.hpp"
#include "core/task_runner.hpp"
#include "core/trace.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>

namespace talvaro::agent_client {

namespace {

using prompt_timing::Clock;
using prompt_timing::stream_elapsed_ms;
using prompt_timing::trace_stream;

}  // namespace

namespace reply_stream {

namespace {

// Owned by the activity task; its end takes the stream out of the queue and writes the tally.
class StreamQueueGuard {
public:
    // Members are initialised in the order they are declared, so start_ has its value before
    // forwarder_ is built from it; keep it declared first.
    StreamQueueGuard(DrainContext context, std::shared_ptr<StreamUpdates> stream)
        : start_(Clock::now()), forwarder_(start_, std::move(context.activity)), queue_(std::move(context.queue)),
          stream_(std::move(stream)), session_id_(std::move(context.session_id)),
          log_(logging::require_log(std::move(context.log), "StreamQueueGuard"))
    {
    }
    StreamQueueGuard(const StreamQueueGuard&) = delete;
    StreamQueueGuard& operator=(const StreamQueueGuard&) = delete;
    ~StreamQueueGuard()
    {
        queue_.close(session_id_, stream_);
        trace_stream(core::TraceLevel::Debug, "acp:stream:cleanup", session_id_, start_);
        forwarder_.diagnostics().log(*log_, session_id_, start_);
    }

    void flush()
    {
        // Without a sender the queue is not asked for activity at all, so nothing is taken out
        // only to be thrown away.
        if (forwarder_.has_sender())
            forwarder_.forward(queue_.flush_activity(session_id_));
    }

    ActivityForwarder& forwarder() noexcept { return forwarder_; }
    const std::string& session_id() const noexcept { return session_id_; }
    Clock::time_point start() const noexcept { return start_; }

private:
    Clock::time_point start_;
    ActivityForwarder forwarder_;
    AcpStreamQueue queue_;
    std::shared_ptr<StreamUpdates> stream_;
    std::string session_id_;
    std::shared_ptr<logging::MainLog> log_;
};

struct ActivityTask {
    // Held by pointer so that complete_attempt can end the guard while the publishers beside it
    // are still needed.
    std::unique_ptr<StreamQueueGuard> guard;
    PromptResponse response;
    OutcomePublisher reply_result;
    OutcomePublisher outcome;
    std::chrono::milliseconds interval;
};

void complete_attempt(ActivityTask& task, PromptResultPair results)
{
    auto& guard = *task.guard;
    guard.forwarder().release_sender();
    if (results.reply_result) {
        trace_stream(core::TraceLevel::Debug, "acp:stream:response:settled", guard.session_id(), guard.start());
        if (core::Trace::enabled())
            core::Trace::debug("acp:stream:complete",
                               {{"subsystem", "acp"},
                                {"agent_session_id", guard.session_id()},
                                {"elapsed_ms", stream_elapsed_ms(guard.start())},
                                {"reason", "response"}});
        trace_stream(core::TraceLevel::Debug, "acp:stream:done:yield", guard.session_id(), guard.start());
    } else {
        trace_stream(core::TraceLevel::Warn, "acp:stream:response:failed", guard.session_id(), guard.start());
    }
    // Ends the guard before anything is published, so whoever sees a result finds the queue
    // already closed for this stream and the tally written. `guard` refers to a destroyed object
    // from here on, so each use of it has to stay above this line.
    task.guard.reset();
    // The task ends with these: what they start (the relay) runs on this thread next.
    const core::TaskRunner::LastStep last_step;
    // The reply result goes out before the outcome: a reader that sees the outcome can count on
    // the reply result being set.
    task.reply_result.send(OutcomeValue(std::move(results.reply_result)));
    task.outcome.send(OutcomeValue(std::move(results.stream_outcome)));
}

void drive_activity(std::stop_token stop, ActivityTask& task)
{
    trace_stream(core::TraceLevel::Debug, "acp:stream:start", task.guard->session_id(), task.guard->start());
    for (;;) {
        // One remaining receiver of either channel keeps the attempt going. Leaving here or on a
        // stop request sends nothing; the publishers are dropped unsent, and a reader gets the
        // unavailable error instead of a result.
        if (!task.reply_result.has_receivers() && !task.outcome.has_receivers())
            return;
        if (stop.stop_requested())
            return;
        // The wait is bounded so that the loop comes round without a response: with an interval of
        // 50 ms, activity is flushed and the two exit checks above are made about every 50 ms.
        if (auto results = task.response.wait_until(Clock::now() + task.interval)) {
            // Updates queued since the last round go out now, because complete_attempt releases
            // the sender as its first step.
            task.guard->flush();
            complete_attempt(task, std::move(*results));
            return;
        }
        task.guard->flush();
    }
}

}  // namespace

ReplyOperation drain_operation(DrainContext context, PromptResponse response)
{
    // The stream, interval, session id and runner are all read here because `context` is moved
    // into the guard below.
    auto stream = context.queue.state(context.session_id);
    if (!stream)
        stream = std::make_shared<StreamUpdates>();  // never registered: it collects nothing
    const auto interval = context.queue.interval();
    const std::string session_id = context.session_id;
    const auto runner = context.task_runner;
    auto [reply_tx, reply_rx] = core::watch<OutcomeValue>(std::nullopt);
    auto [outcome_tx, outcome_rx] = core::watch<OutcomeValue>(std::nullopt);
    auto task = std::make_shared<ActivityTask>(
        ActivityTask{std::make_unique<StreamQueueGuard>(std::move(context), stream), std::move(response),
                     std::move(reply_tx), std::move(outcome_tx), interval});
    // Dropping the task's state on every way out ends the guard and releases both publishers.
    // A refused task drops the state at once: the reply then ends as unavailable.
    core::discard(detail::spawn_task(runner, "acp-activity", [task = std::move(task)](std::stop_token stop) mutable {
        drive_activity(stop, *task);
        task.reset();
    }));
    // Takes its own share of the stream, before the next statement moves `stream` away, so the
    // question can still be answered after the reader and the task are gone.
    auto sent_text = [stream] { return stream->has_text(); };
    return ReplyOperation{reply_reader::read_reply(std::move(stream), session_id, std::move(reply_rx), interval),
                          std::move(outcome_rx), std::move(sent_text)};
}

}  // namespace reply_stream

}  // namespace talvaro::agent_client
