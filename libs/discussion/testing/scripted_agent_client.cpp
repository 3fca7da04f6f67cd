/*
 * Plays scripted replies in place of a real agent. send_operation records the prompt, picks its
 * script and hands the caller the receiving ends of a reply, an activity and an outcome channel,
 * while a task running run_script holds the sending ends and works through the steps. One mutex
 * guards the scripts, counters and flags, and one condition variable wakes both the running
 * scripts and the wait_for_ methods, so a change that either may wait for is followed by
 * notify_all. The tasks use the client through a bare pointer, so it has to outlive them.
 */
#include "discussion/testing/scripted_agent_client.hpp"

#include "core/channel.hpp"
#include "core/watch.hpp"

#include <algorithm>

namespace talvaro::discussion::testing {

using agent_client::ActivityChunkFromAgent;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::ReplyItem;

// The sending ends of one prompt. The task's closure shares ownership of them, so run_script moves
// each one out to end its channel at a chosen point.
struct ScriptedAgentClient::ScriptStreams {
    core::Sender<ReplyItem> reply;
    core::Sender<ActivityChunkFromAgent> activity;
    agent_client::OutcomePublisher outcome;
};

ScriptedStep chunk_step(std::string text, std::chrono::milliseconds delay)
{
    return ScriptedStep{delay, std::move(text)};
}

ScriptedStep thought_step(std::string text, std::chrono::milliseconds delay)
{
    return ScriptedStep{delay, ActivityChunkFromAgent{ActivityChunkFromAgent::Thought{std::move(text)}}};
}

ScriptedStep error_step(AgentClientError error, std::chrono::milliseconds delay)
{
    // Becomes an error item of the reply and does not end the script: later steps and the done
    // chunk still follow.
    return ScriptedStep{delay, std::move(error)};
}

ScriptedReply echo_reply(const std::string& prompt)
{
    ScriptedReply reply;
    reply.steps.push_back({std::chrono::milliseconds(0), std::string("reply to ") + prompt});
    return reply;
}

ScriptedAgentClient::ScriptedAgentClient(std::shared_ptr<core::TaskRunner> tasks) : tasks_(std::move(tasks)) {}

void ScriptedAgentClient::script(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(reply));
}

void ScriptedAgentClient::set_fallback(std::function<ScriptedReply(const std::string& prompt)> fallback)
{
    std::lock_guard lock(mutex_);
    // An empty function brings echo_reply back, as send_operation tests it before the call.
    fallback_ = std::move(fallback);
}

core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, AgentClientError>
ScriptedAgentClient::send(std::string prompt)
{
    auto operation = TRY(send_operation(std::move(prompt)));
    // The outcome's receiving end is dropped here, so an outcome_error without an error step goes
    // unseen by a caller of send.
    return std::pair{std::move(operation.reply), std::move(operation.activity)};
}

core::Result<agent_client::AgentOperation, AgentClientError> ScriptedAgentClient::send_operation(std::string prompt)
{
    ScriptedReply reply;
    std::size_t epoch = 0;
    {
        // Recording the prompt, taking its script and reading the interrupt count form one step,
        // so prompts from several threads take scripts in the order they are recorded. The
        // fallback runs with the mutex held and must not call this client's locking methods.
        std::lock_guard lock(mutex_);
        prompts_.push_back(prompt);
        if (scripts_.empty()) {
            reply = fallback_ ? fallback_(prompt) : echo_reply(prompt);
        } else {
            reply = std::move(scripts_.front());
            scripts_.pop_front();
        }
        // Only later interrupts count against this prompt: with interrupts_ at 2 the epoch is 2,
        // and the third interrupt makes 3 > 2.
        epoch = interrupts_;
    }
    changed_.notify_all();
    // A scripted refusal has used up its script and stands in prompts_, but never counts as
    // running or finished.
    if (reply.send_error)
        return std::unexpected(*reply.send_error);
    auto [reply_sender, reply_receiver] = core::unbounded_channel<ReplyItem>();
    auto [activity_sender, activity_receiver] = core::unbounded_channel<ActivityChunkFromAgent>();
    auto [publisher, outcome] = core::watch<agent_client::OutcomeValue>(std::nullopt);
    auto streams = std::make_shared<ScriptStreams>(
        ScriptStreams{std::move(reply_sender), std::move(activity_sender), std::move(publisher)});
    {
        std::lock_guard lock(mutex_);
        // Counted before the task is spawned, so max_running_ takes in prompts whose task has yet
        // to start.
        ++running_;
        max_running_ = std::max(max_running_, running_);
    }
    // Behind a shared pointer the closure stays copyable; the task moves the script out, so it can
    // be played once only.
    auto shared_reply = std::make_shared<ScriptedReply>(std::move(reply));
    const bool spawned = tasks_->spawn("fake-agent", [this, shared_reply, epoch, streams](std::stop_token token) {
        run_script(std::move(*shared_reply), epoch, *streams, std::move(token));
    });
    if (!spawned) {
        // run_script will not run to undo the count; finished_ stays as it is.
        std::lock_guard lock(mutex_);
        --running_;
    }
    return agent_client::AgentOperation{agent_client::ReplyStream::from_receiver(std::move(reply_receiver)),
                                        agent_client::ActivityStream::from_receiver(std::move(activity_receiver)),
                                        std::move(outcome)};
}

void ScriptedAgentClient::run_script(ScriptedReply reply, std::size_t epoch, ScriptStreams& streams,
                                     std::stop_token token)
{
    // Reads interrupts_, so it is called only with mutex_ held.
    auto interrupted = [&] { return interrupts_ > epoch; };
    bool was_interrupted = false;
    for (auto& step : reply.steps) {
        {
            std::unique_lock lock(mutex_);
            // The predicate is checked even with a zero delay, and an interrupt or a stop cuts a
            // long delay short.
            changed_.wait_for(lock, token, step.delay, interrupted);
            was_interrupted = interrupted();
        }
        if (token.stop_requested() || was_interrupted)
            break;
        if (auto* text = std::get_if<std::string>(&step.item))
            core::discard(streams.reply.send(ReplyItem(agent_client::ReplyChunkFromAgent{*text, false})));
        else if (auto* error = std::get_if<AgentClientError>(&step.item))
            core::discard(streams.reply.send(ReplyItem(std::unexpected(*error))));
        else
            core::discard(streams.activity.send(std::get<ActivityChunkFromAgent>(step.item)));
    }
    // With both flags set the gate comes first, and the reply then still holds until an interrupt.
    if (!was_interrupted && !token.stop_requested() && reply.wait_for_gate) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, token, [&] { return gate_open_ || interrupted(); });
        was_interrupted = interrupted();
    }
    // No stop check is needed here: a wait with a stopped token returns at once.
    if (!was_interrupted && reply.hold_until_interrupt) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, token, interrupted);
        was_interrupted = interrupted();
    }
    agent_client::OperationResult result;
    if (was_interrupted) {
        for (auto& text : reply.after_interrupt)
            core::discard(streams.reply.send(ReplyItem(agent_client::ReplyChunkFromAgent{text, false})));
        const AgentClientError cancelled(AgentClientErrorCode::Cancelled, "Prompt interrupted");
        // As an agent client ends an interrupted reply: the error is its last item.
        core::discard(streams.reply.send(ReplyItem(std::unexpected(cancelled))));
        result = std::unexpected(cancelled);
    } else {
        core::discard(streams.reply.send(ReplyItem(agent_client::ReplyChunkFromAgent{"", true})));
        if (reply.outcome_error)
            result = std::unexpected(*reply.outcome_error);
    }
    // The reply ends and the prompt stops counting as running before its outcome appears, as an
    // agent's session is free again once it has answered.
    {
        auto ended = std::move(streams.reply);
    }
    {
        auto ended = std::move(streams.activity);
    }
    {
        // wait_for_finished can return before the outcome is published, so a test that needs the
        // outcome waits on the outcome's own receiver.
        std::lock_guard lock(mutex_);
        --running_;
        ++finished_;
    }
    changed_.notify_all();
    if (!token.stop_requested())
        streams.outcome.send(agent_client::OutcomeValue(std::move(result)));
    {
        // Dropping the publisher ends the outcome channel; after a stop it ends without a value.
        auto published = std::move(streams.outcome);
    }
}

core::Result<void, AgentClientError> ScriptedAgentClient::interrupt()
{
    std::optional<AgentClientError> error;
    {
        std::lock_guard lock(mutex_);
        // Counted even when the call reports the scripted error, so running prompts are
        // interrupted either way. The error is used once.
        ++interrupts_;
        error = std::exchange(interrupt_error_, std::nullopt);
    }
    changed_.notify_all();
    if (error)
        return std::unexpected(*error);
    return {};
}

void ScriptedAgentClient::open_gate()
{
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
    }
    changed_.notify_all();
}

void ScriptedAgentClient::fail_next_interrupt(AgentClientError error)
{
    std::lock_guard lock(mutex_);
    interrupt_error_ = std::move(error);
}

std::vector<std::string> ScriptedAgentClient::prompts() const
{
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::size_t ScriptedAgentClient::interrupts() const
{
    std::lock_guard lock(mutex_);
    return interrupts_;
}

std::size_t ScriptedAgentClient::finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t ScriptedAgentClient::max_running() const
{
    std::lock_guard lock(mutex_);
    return max_running_;
}

// False on timeout. The count is a total since construction: a test that has seen 2 prompts and
// awaits one more passes 3.
bool ScriptedAgentClient::wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return prompts_.size() >= count; });
}

bool ScriptedAgentClient::wait_for_interrupts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return interrupts_ >= count; });
}

bool ScriptedAgentClient::wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

}  // namespace talvaro::discussion::testing
