#include "agent_client/acp/acp_agent_client/detail/operation_relay.hpp"

#include "agent_client/acp/acp_agent_client/detail/prompt_recovery.hpp"
#include "agent_client/acp/prompt/detail/operation_reply.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/task_runner.hpp"
#include "core/watch.hpp"
#include "logging/main_log.hpp"

#include <atomic>
#include <mutex>

namespace talvaro::agent_client::operation_relay {

namespace {

// What the abandonment callback may touch: never the activity sender, whose last copy must go
// when the operation ends so that the activity stream ends.
struct Consumption {
    Consumption(std::shared_ptr<const AcpAgentClient::Impl> client, ActiveSession session)
        : client(std::move(client)), session(std::move(session))
    {
    }

    ActiveSession current() const
    {
        std::lock_guard lock(mutex);
        return session;
    }
    void replace(ActiveSession next)
    {
        std::lock_guard lock(mutex);
        session = std::move(next);
    }

    std::shared_ptr<const AcpAgentClient::Impl> client;
    mutable std::mutex mutex;
    ActiveSession session;
    std::atomic<bool> finished{false};
};

// One prompt attempt: its reply goes to the consumer; its activity goes straight to the
// consumer's channel, so that the prompt's tally sees whether anyone still reads, and notes
// whether the agent called a tool.
struct Attempt {
    ReplyOperation operation;
    std::shared_ptr<std::atomic<bool>> tool_called;
};

core::Result<Attempt, AgentClientError> start_attempt(const ActiveSession& session, const std::string& prompt,
                                                      const ActivitySender& activity)
{
    auto tool_called = std::make_shared<std::atomic<bool>>(false);
    auto operation =
        TRY(session.rpc->start_prompt(session.session_id, prompt, activity.noting_tool_calls(tool_called)));
    return Attempt{std::move(operation), std::move(tool_called)};
}

struct AttemptResult {
    OperationResult result;
    bool produced_output = false;
};

// Waits for the attempt's outcome. Whether the agent sent anything is asked of the attempt
// itself, since the consumer may read its reply late or never.
// The attempt's outcome ends by itself when its activity task stops with the runner; the wait
// here watches `stop` as well.
AttemptResult settle(Attempt attempt, std::stop_token stop)
{
    auto result = operation_outcome(std::move(attempt.operation.outcome), stop);
    const auto& sent_text = attempt.operation.sent_text;
    const bool replied = sent_text && sent_text();
    return AttemptResult{std::move(result), replied || attempt.tool_called->load(std::memory_order_acquire)};
}

// Hands the attempt's reply to the consumer, then settles the attempt.
AttemptResult drive(Attempt attempt, core::Sender<ReplyStream>& attempts, std::stop_token stop)
{
    {
        auto reply = std::move(attempt.operation.reply);
        // Refused when the consumer has let go of the reply (or on a stop): the reply is dropped
        // here, which lets its stream keep no more text.
        core::discard(attempts.send(std::move(reply), stop));
    }
    return settle(std::move(attempt), stop);
}

OperationResult finish(const AcpAgentClient::Impl& client, const std::string& session_id, OperationResult result)
{
    const bool interrupted = client.shared().interrupt_requested.exchange(false, std::memory_order_acq_rel);
    if (!result)
        return result;
    if (interrupted)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::Cancelled, std::string(kStreamInterruptedMessage)));
    client.log().debug("acp:prompt:ok", client.diagnostic_meta(session_id));
    return {};
}

struct RelayTask {
    std::shared_ptr<Consumption> consumption;
    std::string prompt;
    ActivitySender activity;
    core::Sender<ReplyStream> attempts;
    OutcomePublisher outcome;
    std::optional<Attempt> first;
};

void run(RelayTask& task, std::stop_token stop)
{
    const AcpAgentClient::Impl& client = *task.consumption->client;
    auto session = task.consumption->current();
    // The first attempt's reply went to the consumer when the operation began.
    auto attempt = settle(std::move(*task.first), stop);
    task.first.reset();
    OperationResult result = std::move(attempt.result);
    // A cancelled turn is passed on as it is: nothing to withdraw, repair or warn about, except
    // when the Host stopped the member under it.
    if (!result && result.error().code() == AgentClientErrorCode::Cancelled) {
        if (client.shared().stop_requested.load(std::memory_order_acquire))
            result = std::unexpected(prompt_recovery::normalized_error(client, result.error()));
    } else if (!result) {
        if (const auto& broker = client.options().interaction_broker) {
            auto copy = *broker;
            copy.cancel_session(session.session_id);
        }
        auto normalised = prompt_recovery::normalized_error(client, result.error());
        // A stopping runner ends the relay: no new session is started under it.
        if (!stop.stop_requested() && prompt_recovery::may_recover(client, normalised, attempt.produced_output)) {
            auto recovered = prompt_recovery::recover(client, normalised);
            if (recovered) {
                session = *recovered;
                task.consumption->replace(session);
                auto second = start_attempt(session, task.prompt, task.activity);
                result = second ? drive(std::move(*second), task.attempts, stop).result
                                : OperationResult(std::unexpected(std::move(second.error())));
            } else {
                result = std::unexpected(std::move(recovered.error()));
            }
        } else {
            result = std::unexpected(std::move(normalised));
        }
    }
    auto final = finish(client, session.session_id, std::move(result));
    task.consumption->finished.store(true, std::memory_order_release);
    // The relay ends with this: what it starts (the completion of the operation's consumer)
    // runs on this thread next.
    const core::TaskRunner::LastStep last_step;
    task.outcome.send(OutcomeValue(std::move(final)));
}

}  // namespace

core::Result<AgentOperation, AgentClientError> relay(std::shared_ptr<const AcpAgentClient::Impl> shared_client,
                                                     ActiveSession session, std::string prompt, ActivitySender activity,
                                                     ActivityStream activity_stream, StartFailure on_start_failure)
{
    const AcpAgentClient::Impl& client = *shared_client;
    auto first = start_attempt(session, prompt, activity);
    if (!first && on_start_failure == StartFailure::Recover) {
        auto normalised = prompt_recovery::normalized_error(client, first.error());
        if (!prompt_recovery::may_recover(client, normalised, false))
            return std::unexpected(std::move(normalised));
        session = TRY(prompt_recovery::recover(client, normalised));
        first = start_attempt(session, prompt, activity);
    }
    if (!first)
        return std::unexpected(std::move(first.error()));
    auto consumption = std::make_shared<Consumption>(std::move(shared_client), session);
    auto [attempts_tx, attempts_rx] = core::channel<ReplyStream>(2);
    auto [outcome_tx, outcome_rx] = core::watch<OutcomeValue>(std::nullopt);
    // The channel is new and has room: the consumer gets the first attempt's reply at once.
    core::discard(attempts_tx.try_send(std::move(first->operation.reply)));
    OperationOutcome first_outcome = first->operation.outcome;
    auto task =
        std::make_shared<RelayTask>(RelayTask{consumption, std::move(prompt), std::move(activity),
                                              std::move(attempts_tx), std::move(outcome_tx), std::move(*first)});
    // The relay has nothing to do before the attempt's outcome, so it starts only once that is
    // there (or can no longer come): no thread waits for it meanwhile. Dropping the task's state
    // on every way out releases the senders, which ends both streams. A refused task drops the
    // state at once: both streams end and the outcome reads unavailable.
    when_outcome_known(std::move(first_outcome),
                       [runner = client.options().task_runner, task = std::move(task)]() mutable {
                           core::discard(detail::spawn_task(runner, "acp-relay",
                                                            [task = std::move(task)](std::stop_token stop) mutable {
                                                                run(*task, stop);
                                                                task.reset();
                                                            }));
                       });
    auto reply = operation_reply::read_attempts(std::move(attempts_rx), outcome_rx);
    // Once nobody reads either stream the agent is asked to cancel; the relay still waits for its
    // answer to the prompt.
    auto [consumer_reply, consumer_activity] = cancel_when_abandoned(
        std::move(reply), std::move(activity_stream),
        [consumption] {
            if (consumption->finished.load(std::memory_order_acquire))
                return;
            core::discard(consumption->client->interrupt_session(consumption->current()));
        },
        client.options().task_runner);
    return AgentOperation{std::move(consumer_reply), std::move(consumer_activity), std::move(outcome_rx)};
}

}  // namespace talvaro::agent_client::operation_relay
