/*
 * Runs one prompt attempt in a background task, gives its caller a readable reply, and can join
 * the replies of several attempts into one. drain_operation() makes two watch channels and shares
 * a StreamUpdates between the task and the reader. The task waits on the PromptResponse in slices
 * of one interval, forwards activity after each slice and, once the response is there, publishes a
 * reply result and an outcome. The reader takes chunks straight from the shared stream and needs
 * the reply result only to learn how to end. The stream is closed in the queue before either value
 * is published.
 */
#include "agent_client/acp/prompt/detail/prompt_stream.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/agent_operation.hpp"
#include "core/select.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/trace.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>

namespace talvaro::agent_client {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 1.9 ms gives 1. The start must not lie in the future, as a
// negative count would wrap to a huge unsigned value.
std::uint64_t stream_elapsed_ms(Clock::time_point start)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void trace_stream(core::TraceLevel level, std::string_view event, std::string_view session_id, Clock::time_point start)
{
    if (!core::Trace::enabled())
        return;
    core::Trace::event(level, event,
                       {{"subsystem", "acp"}, {"agent_session_id", session_id}, {"elapsed_ms", stream_elapsed_ms(start)}});
}

}  // namespace

std::optional<std::string> prompt_stop_reason(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    auto it = result.find("stopReason");
    if (it == result.end() || !it->is_string())
        return std::nullopt;
    static constexpr std::array<std::string_view, 5> kKnown{"end_turn", "max_tokens", "max_turn_requests", "refusal",
                                                           "cancelled"};
    // This refers into the result; returning it copies the word, so the caller's string does not
    // depend on the JSON staying alive.
    const auto& reason = it->get_ref<const std::string&>();
    for (auto known : kKnown) {
        if (reason == known)
            return reason;
    }
    return std::string("other");
}

// ---- the prompt response ----------------------------------------------------------------------

PromptResponse PromptResponse::failed_to_start(AgentClientError error)
{
    return PromptResponse(std::move(error), std::nullopt);
}

PromptResponse PromptResponse::started(PendingRequest request, PromptObservation observation, std::string session_id,
                                       AcpTransport transport, PendingPermissionCount pending_permissions,
                                       std::chrono::milliseconds waiting_log_interval)
{
    // One clock reading serves both as the origin of elapsedMs and as the base of the first
    // waiting line, which is due one full interval after the start.
    const auto now = Clock::now();
    return PromptResponse(std::nullopt,
                          Observation{std::move(request), std::move(observation), std::move(session_id), now,
                                      std::move(transport), std::move(pending_permissions), waiting_log_interval,
                                      now + waiting_log_interval});
}

std::optional<PromptResultPair> PromptResponse::wait_until(Clock::time_point deadline)
{
    if (start_error_)
        return PromptResultPair{std::unexpected(*start_error_), std::unexpected(*start_error_)};
    auto& o = *observation_;
    for (;;) {
        const auto until = std::min(deadline, o.next_waiting_log);
        if (auto outcome = o.request.result_until(until))
            return finish(std::move(*outcome));
        if (Clock::now() >= o.next_waiting_log) {
            waiting();
            // Adding to the old due time rather than to the current time keeps the lines on a
            // fixed grid: with a 10 s interval they are due 10, 20 and 30 s after the start, even
            // if one is written late.
            o.next_waiting_log += o.waiting_log_interval;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}

void PromptResponse::waiting()
{
    auto& o = *observation_;
    const std::size_t pending = o.pending_permissions ? o.pending_permissions(o.session_id) : 0;
    o.transport.log("acp:prompt:response:waiting", {
                                                       {"sessionId", o.session_id},
                                                       {"requestId", o.request.id()},
                                                       {"elapsedMs", stream_elapsed_ms(o.started)},
                                                       {"activity", o.observation.metadata()},
                                                       {"pendingPermissionCount", pending},
                                                   });
}

PromptResultPair PromptResponse::finish(RequestOutcome outcome)
{
    auto& o = *observation_;
    std::optional<std::string> stop_reason;
    nlohmann::json error_code;
    if (outcome.result)
        stop_reason = prompt_stop_reason(*outcome.result);
    else
        error_code = outcome.result.error().code;
    o.transport.log("acp:prompt:response:resolved",
                    {
                        {"sessionId", o.session_id},
                        {"requestId", o.request.id()},
                        {"elapsedMs", stream_elapsed_ms(o.started)},
                        {"rpcErrorCode", error_code},
                        {"origin", outcome.origin},
                        {"stopReason", stop_reason ? nlohmann::json(*stop_reason) : nlohmann::json()},
                        {"activity", o.observation.metadata()},
                    });
    if (!outcome.result) {
        auto error = normalize_acp_error(outcome.result.error(), outcome.failure_origin(),
                                         AgentClientErrorCode::StreamFailure, "ACP request failed");
        return PromptResultPair{std::unexpected(error), std::unexpected(error)};
    }
    if (stop_reason == "cancelled")
        return PromptResultPair{OperationResult{}, std::unexpected(AgentClientError(AgentClientErrorCode::Cancelled,
                                                                                    "Stream interrupted"))};
    return PromptResultPair{OperationResult{}, OperationResult{}};
}

// ---- reply stream of one attempt ----------------------------------------------------------------

namespace reply_reader {

namespace {

// Merges two sources that change independently: the chunks in the shared stream and the result
// channel. Chunks are moved into items_ and handed out one per call; the result adds one last
// item, either an empty chunk marked done or an error. After that finished_ means nothing more
// will be added, though items_ may still hold entries to hand out.
class AttemptReply final : public ReplyStream::Source {
public:
    // A null stream is replaced by an empty one, so take() and the wait in next() can dereference
    // it without a check.
    AttemptReply(std::shared_ptr<StreamUpdates> stream, std::string session_id, OperationOutcome result,
                 std::chrono::milliseconds interval)
        : stream_(stream ? std::move(stream) : std::make_shared<StreamUpdates>()),
          session_id_(std::move(session_id)),
          result_(std::move(result)),
          interval_(interval)
    {
    }

    std::optional<ReplyItem> next() override
    {
        for (;;) {
            if (!items_.empty()) {
                auto item = std::move(items_.front());
                items_.pop_front();
                return item;
            }
            if (finished_)
                return std::nullopt;
            if (take())
                continue;
            auto value = result_.borrow_and_update();
            if (value) {
                // Chunks may have arrived between the empty take() above and the result, so the
                // stream is drained once more before the last item is queued. Without this, a late
                // "lo" of "hello" would never reach the caller.
                take();
                if (*value)
                    items_.push_back(ReplyChunkFromAgent{std::string(), true});
                else
                    items_.push_back(std::unexpected(value->error()));
                finished_ = true;
                continue;
            }
            // The channel closed without a value, as when the task was stopped or refused. If a
            // value slipped in after the borrow above, there is no error here; the loop goes round
            // and the borrow picks the value up.
            if (result_.is_closed()) {
                auto outcome = operation_outcome(result_);
                if (!outcome) {
                    items_.push_back(std::unexpected(outcome.error()));
                    finished_ = true;
                }
                continue;
            }
            // Which source ended the wait does not matter, because the loop looks at both again.
            // The interval bounds the wait, and the empty stop token means no stop request can end
            // it.
            core::discard(core::select_first_for(interval_, {}, result_, *stream_));
        }
    }

private:
    bool take()
    {
        auto chunks = stream_->take_reply();
        if (chunks.empty())
            return false;
        if (core::Trace::enabled())
            core::Trace::debug("acp:stream:flush", {{"subsystem", "acp"},
                                                    {"agent_session_id", session_id_},
                                                    {"flushed_count", chunks.size()}});
        for (auto& chunk : chunks)
            items_.push_back(std::move(chunk));
        return true;
    }

    std::shared_ptr<StreamUpdates> stream_;
    std::string session_id_;
    OperationOutcome result_;
    std::chrono::milliseconds interval_;
    std::deque<ReplyItem> items_;
    bool finished_ = false;
};

}  // namespace

ReplyStream read_reply(std::shared_ptr<StreamUpdates> stream, std::string session_id, OperationOutcome reply_result,
                       std::chrono::milliseconds interval)
{
    return ReplyStream(
        std::make_unique<AttemptReply>(std::move(stream), std::move(session_id), std::move(reply_result), interval));
}

}  // namespace reply_reader

// ---- the activity task ----------------------------------------------------------------------------

namespace reply_stream {

namespace {

// Owned by the activity task; its end takes the stream out of the queue and writes the tally.
class StreamQueueGuard {
public:
    StreamQueueGuard(DrainContext context, std::shared_ptr<StreamUpdates> stream)
        : start_(Clock::now()),
          forwarder_(start_, std::move(context.activity)),
          queue_(std::move(context.queue)),
          stream_(std::move(stream)),
          session_id_(std::move(context.session_id)),
          log_(context.log ? std::move(context.log) : logging::main_log())
    {
    }
    // The destructor has to close the stream and write the tally once, so the guard is neither
    // copied nor moved; ActivityTask therefore holds it by unique_ptr.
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
        if (forwarder_.has_sender())
            forwarder_.forward(queue_.flush_activity(session_id_));
    }

    ActivityForwarder& forwarder() noexcept { return forwarder_; }
    const std::string& session_id() const noexcept { return session_id_; }
    Clock::time_point start() const noexcept { return start_; }

private:
    // Declared before forwarder_, whose constructor reads it: members are initialised in
    // declaration order, whatever the initialiser list says.
    Clock::time_point start_;
    ActivityForwarder forwarder_;
    AcpStreamQueue queue_;
    std::shared_ptr<StreamUpdates> stream_;
    std::string session_id_;
    std::shared_ptr<logging::MainLog> log_;
};

// Everything the background task owns. Destroying it ends the guard, if still set, and drops both
// publishers, which is how the receivers learn of an end without a value.
struct ActivityTask {
    std::unique_ptr<StreamQueueGuard> guard;
    PromptResponse response;
    OutcomePublisher reply_result;
    OutcomePublisher outcome;
    std::chrono::milliseconds interval;
};

// Settles the attempt. The two results can differ: a cancelled prompt sends success through
// reply_result, so the reader sees a normal end, and a Cancelled error through outcome.
void complete_attempt(ActivityTask& task, PromptResultPair results)
{
    auto& guard = *task.guard;
    guard.forwarder().release_sender();
    if (results.reply_result) {
        trace_stream(core::TraceLevel::Debug, "acp:stream:response:settled", guard.session_id(), guard.start());
        if (core::Trace::enabled())
            core::Trace::debug("acp:stream:complete", {{"subsystem", "acp"},
                                                       {"agent_session_id", guard.session_id()},
                                                       {"elapsed_ms", stream_elapsed_ms(guard.start())},
                                                       {"reason", "response"}});
        trace_stream(core::TraceLevel::Debug, "acp:stream:done:yield", guard.session_id(), guard.start());
    } else {
        trace_stream(core::TraceLevel::Warn, "acp:stream:response:failed", guard.session_id(), guard.start());
    }
    // The guard goes before the sends, so whoever sees a result finds the stream already closed in
    // the queue and the tally written. The local reference dangles from here on and must not be
    // used below.
    task.guard.reset();
    task.reply_result.send(OutcomeValue(std::move(results.reply_result)));
    task.outcome.send(OutcomeValue(std::move(results.stream_outcome)));
}

void drive_activity(std::stop_token stop, ActivityTask& task)
{
    trace_stream(core::TraceLevel::Debug, "acp:stream:start", task.guard->session_id(), task.guard->start());
    for (;;) {
        // Both receivers must be gone: a caller that dropped the reply but still waits for the
        // outcome keeps the task running. Returning here or on a stop request publishes nothing.
        if (!task.reply_result.has_receivers() && !task.outcome.has_receivers())
            return;
        if (stop.stop_requested())
            return;
        // The wait ends early when the response arrives, but a stop or lost receivers are noticed
        // only between slices, up to about one interval late. With a 50 ms interval and a response
        // after 120 ms, activity is flushed at about 50, 100 and 120 ms.
        if (auto results = task.response.wait_until(Clock::now() + task.interval)) {
            // The last flush has to come before complete_attempt(), which releases the activity
            // sender.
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
    auto stream = context.queue.state(context.session_id);
    if (!stream)
        stream = std::make_shared<StreamUpdates>();  // never registered: it collects nothing
    // The interval, session id and runner are taken now because context is moved into the guard
    // below.
    const auto interval = context.queue.interval();
    const std::string session_id = context.session_id;
    const auto runner = context.task_runner;
    auto [reply_tx, reply_rx] = core::watch<OutcomeValue>(std::nullopt);
    auto [outcome_tx, outcome_rx] = core::watch<OutcomeValue>(std::nullopt);
    // Shared ownership lets the lambda be copied, although ActivityTask with its unique_ptr cannot
    // be.
    auto task = std::make_shared<ActivityTask>(ActivityTask{std::make_unique<StreamQueueGuard>(std::move(context), stream),
                                                            std::move(response), std::move(reply_tx),
                                                            std::move(outcome_tx), interval});
    // Dropping the task's state on every way out ends the guard and releases both publishers.
    // A refused task drops the state at once: the reply then ends as unavailable.
    core::discard(detail::spawn_task(runner, "acp-activity", [task = std::move(task)](std::stop_token stop) mutable {
        drive_activity(stop, *task);
        task.reset();
    }));
    // The reader holds its own reference to the stream, which therefore outlives the guard; its
    // last take() may run after the queue has closed the stream.
    return ReplyOperation{reply_reader::read_reply(stream, session_id, std::move(reply_rx), interval),
                          std::move(outcome_rx)};
}

}  // namespace reply_stream

// ---- reply of an operation ------------------------------------------------------------------------

namespace operation_reply {

namespace {

// Plays the attempts one after another as a single stream. If the first gives "a" and then an
// error, and the second gives "b" and a done chunk, the caller sees "a", "b" and done; the first
// attempt's error is not shown.
class OperationReply final : public ReplyStream::Source {
public:
    OperationReply(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
        : attempts_(std::move(attempts)), outcome_(std::move(outcome))
    {
    }

    std::optional<ReplyItem> next() override
    {
        while (!finished_) {
            if (!current_) {
                auto attempt = attempts_.recv();
                if (!attempt) {
                    // With no more attempts, the operation's own outcome decides the end. An error
                    // goes out as one last item, and finished_ makes the next call return nullopt;
                    // a success ends the stream at once.
                    finished_ = true;
                    auto result = operation_outcome(outcome_);
                    if (!result)
                        return ReplyItem(std::unexpected(std::move(result.error())));
                    return std::nullopt;
                }
                current_.emplace(std::move(*attempt));
            }
            auto item = current_->next();
            if (!item) {
                current_.reset();
                continue;
            }
            // The attempt stays current after a dropped error; the next pass reads on until it
            // reports its end, and only then is another one received.
            if (!item->has_value())
                continue;
            // The outcome's value is ignored here; waiting for it means that a caller holding the
            // final chunk finds the operation already settled.
            if ((*item)->done)
                core::discard(operation_outcome(outcome_));
            return item;
        }
        return std::nullopt;
    }

private:
    core::Receiver<ReplyStream> attempts_;
    OperationOutcome outcome_;
    std::optional<ReplyStream> current_;
    bool finished_ = false;
};

}  // namespace

ReplyStream read_attempts(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
{
    return ReplyStream(std::make_unique<OperationReply>(std::move(attempts), std::move(outcome)));
}

}  // namespace operation_reply

}  // namespace talvaro::agent_client
