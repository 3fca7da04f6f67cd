/*
 * Plays prepared replies in place of a live agent and records what was asked of it, so that tests
 * can steer and observe code that uses an agent client. Each prompt takes the next queued script,
 * or a fallback, and gets its own ReplyPlayer, which send runs on the reader's thread and
 * send_operation on a spawned task. Clients, players and tasks share one State behind a mutex.
 * Calls such as interrupt, stop and open_gate change that state and then notify its condition
 * variable, which wakes the players and the wait functions.
 */
#include "agent_client/testing/scripted_agent_client.hpp"

#include "core/channel.hpp"
#include "core/watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace talvaro::agent_client::testing {

// Held by shared_ptr from the client, its players and the reply streams or tasks, so a reply can
// go on playing after the client is gone. Every field is read and written under the mutex.
struct ScriptedAgentClient::State {
    mutable std::mutex mutex;
    // The _any variant is needed because players wait with a stop_token, which
    // std::condition_variable does not accept. It is one variable for all events, so a change has
    // to use notify_all.
    mutable std::condition_variable_any changed;
    std::deque<ScriptedReply> scripts;
    std::function<ScriptedReply(const std::string&)> fallback;
    std::vector<std::string> calls;
    std::vector<std::string> prompts;
    std::size_t stops = 0;
    bool started = false;
    std::optional<std::string> start_instructions;
    std::optional<domain::SupportedModelConfigurations> selection;
    // Only ever grows. A player compares it with the count taken when its prompt was accepted, so
    // one interrupt reaches every reply then in progress and none that starts later.
    std::size_t interrupts = 0;
    std::size_t finished = 0;
    std::size_t running = 0;
    std::size_t max_running = 0;
    bool gate_open = false;
    std::optional<AgentClientError> interrupt_error;

    // Keeps the highest number of prompts in progress at once: two that overlap leave max_running
    // at 2 even after both have ended.
    void prompt_started()
    {
        std::lock_guard lock(mutex);
        ++running;
        max_running = std::max(max_running, running);
    }

    // Must be paired with one prompt_started, as running is unsigned and would wrap below zero.
    // The lock is released before the notify, so woken threads can take it at once.
    void prompt_ended()
    {
        {
            std::lock_guard lock(mutex);
            --running;
            ++finished;
        }
        changed.notify_all();
    }
};

// Plays one prompt's script an item at a time, for whichever thread reads or feeds the reply.
class ScriptedAgentClient::ReplyPlayer {
public:
    ReplyPlayer(std::shared_ptr<State> state, ScriptedReply reply, std::size_t epoch,
                core::Sender<ActivityChunkFromAgent> activity)
        : state_(std::move(state)), reply_(std::move(reply)), epoch_(epoch), activity_(std::move(activity))
    {
    }

    // The next reply item; nothing once the reply has ended. A stop cuts the steps and the waits
    // short, and the reply then ends as a finished one.
    std::optional<ReplyItem> next(std::stop_token token)
    {
        // next_step gives nothing both at the end of the steps and after a step without a reply
        // item, such as an action. Only steps_done_ tells the two apart, so one call may run
        // several steps.
        while (!steps_done_)
            if (auto item = next_step(token))
                return item;
        // Runs once, after the last step, and queues the closing items; this and later calls then
        // hand them out one by one.
        if (!closed_)
            close(token);
        if (closing_.empty())
            return std::nullopt;
        auto item = std::move(closing_.front());
        closing_.pop_front();
        return item;
    }

    // After this no activity can be sent. It is called once the reply has been played to its end.
    void end_activity() { activity_.reset(); }
    const OperationResult& result() const { return result_; }

private:
    // Only with the state's lock held.
    bool interrupted() const { return state_->interrupts > epoch_; }

    std::optional<ReplyItem> next_step(std::stop_token token)
    {
        if (next_step_ == reply_.steps.size()) {
            steps_done_ = true;
            return std::nullopt;
        }
        // The index moves on before the wait, so a step that is cut short is not played again.
        auto& step = reply_.steps[next_step_++];
        {
            std::unique_lock lock(state_->mutex);
            // Running into the timeout is the normal case: the delay has passed and the step goes
            // ahead. An interrupt or a requested stop ends the wait early.
            state_->changed.wait_for(lock, token, step.delay, [&] { return interrupted(); });
            was_interrupted_ = interrupted();
        }
        // The item of the step being waited for is dropped, together with all steps after it.
        if (token.stop_requested() || was_interrupted_) {
            steps_done_ = true;
            return std::nullopt;
        }
        if (auto* text = std::get_if<std::string>(&step.item))
            return ReplyItem(ReplyChunkFromAgent{*text, false});
        if (auto* error = std::get_if<AgentClientError>(&step.item))
            return ReplyItem(std::unexpected(*error));
        // Activity goes out on its own channel, so the reply gets no item and next() moves on to
        // the following step.
        if (auto* activity = std::get_if<ActivityChunkFromAgent>(&step.item)) {
            if (activity_)
                core::discard(activity_->send(*activity));
            return std::nullopt;
        }
        // Called without the state's lock, so an action may call the client itself. If it calls
        // interrupt(), the next step sees that in its wait and is dropped.
        std::get<ScriptedAction>(step.item)();
        return std::nullopt;
    }

    // Decides how the reply ends. The gate comes first, then the hold, and an interrupt seen at
    // any point leads to the cancelled ending.
    void close(std::stop_token token)
    {
        closed_ = true;
        if (!was_interrupted_ && !token.stop_requested() && reply_.wait_for_gate) {
            std::unique_lock lock(state_->mutex);
            // The gate is not closed again once opened, so later replies that wait for it pass
            // straight through.
            state_->changed.wait(lock, token, [&] { return state_->gate_open || interrupted(); });
            was_interrupted_ = interrupted();
        }
        // With a stop already requested, the wait returns at once and the reply ends as a finished
        // one. A reply played by send has an empty token, so only an interrupt ends its hold.
        if (!was_interrupted_ && reply_.hold_until_interrupt) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, token, [&] { return interrupted(); });
            was_interrupted_ = interrupted();
        }
        // With after_interrupt holding "a" and "b", the reader gets "a", "b" and then the
        // Cancelled error, and result() reports the same error.
        if (was_interrupted_) {
            for (auto& text : reply_.after_interrupt)
                closing_.emplace_back(ReplyChunkFromAgent{text, false});
            const AgentClientError cancelled(AgentClientErrorCode::Cancelled, "Prompt interrupted");
            // As an agent client ends an interrupted reply: the error is its last item.
            closing_.emplace_back(std::unexpected(cancelled));
            result_ = std::unexpected(cancelled);
            return;
        }
        // The empty chunk flagged true closes the reply. An outcome_error does not show in the
        // reply items, only in result(), so a reply can end normally while its operation fails.
        closing_.emplace_back(ReplyChunkFromAgent{"", true});
        if (reply_.outcome_error)
            result_ = std::unexpected(*reply_.outcome_error);
    }

    std::shared_ptr<State> state_;
    ScriptedReply reply_;
    std::size_t epoch_;
    std::optional<core::Sender<ActivityChunkFromAgent>> activity_;
    std::size_t next_step_ = 0;
    bool steps_done_ = false;
    bool closed_ = false;
    bool was_interrupted_ = false;
    std::deque<ReplyItem> closing_;
    OperationResult result_;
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
    return ScriptedStep{delay, std::move(error)};
}

ScriptedStep action_step(ScriptedAction action, std::chrono::milliseconds delay)
{
    return ScriptedStep{delay, std::move(action)};
}

// The default when no script is queued and no fallback is set: prompt "hi" gives the single chunk
// "reply to hi".
ScriptedReply echo_reply(const std::string& prompt)
{
    ScriptedReply reply;
    reply.steps.push_back(chunk_step("reply to " + prompt));
    return reply;
}

ScriptedAgentClient::ScriptedAgentClient(std::shared_ptr<core::TaskRunner> tasks)
    : ScriptedAgentClient(domain::AgentType{}, AgentScript{}, std::move(tasks))
{
}

ScriptedAgentClient::ScriptedAgentClient(domain::AgentType agent_type, AgentScript script,
                                         std::shared_ptr<core::TaskRunner> tasks)
    : agent_type_(std::move(agent_type)), script_(std::move(script)), tasks_(std::move(tasks)),
      state_(std::make_shared<State>())
{
    // Moves the constructor's replies to the shared queue, where they are played before those
    // added later through script().
    for (auto& reply : script_.replies)
        state_->scripts.push_back(std::move(reply));
    script_.replies.clear();
}

ScriptedAgentClient::~ScriptedAgentClient() = default;

void ScriptedAgentClient::script(ScriptedReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->scripts.push_back(std::move(reply));
}

void ScriptedAgentClient::set_fallback(std::function<ScriptedReply(const std::string& prompt)> fallback)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(fallback);
}

// The call is recorded and announced first, so wait_started succeeds even if the start then fails
// or blocks. After that an error from on_start wins over start_blocks_until_stop, which wins over
// start_error.
core::Result<std::string, AgentClientError> ScriptedAgentClient::start(std::optional<std::string> instructions)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("start");
        state_->started = true;
        state_->start_instructions = std::move(instructions);
    }
    state_->changed.notify_all();
    if (script_.on_start)
        if (auto error = script_.on_start())
            return std::unexpected(std::move(*error));
    if (script_.start_blocks_until_stop) {
        std::unique_lock lock(state_->mutex);
        // Waits without a time limit, so another thread has to call stop(). A stop made before the
        // start also counts, since stops is not reset.
        state_->changed.wait(lock, [&] { return state_->stops > 0; });
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::StreamFailure, "stopped while starting"));
    }
    if (script_.start_error)
        return std::unexpected(*script_.start_error);
    return script_.session_id;
}

// The selection is recorded before the hook runs and is kept even when model_error makes the call
// fail.
core::Result<void, AgentClientError>
ScriptedAgentClient::set_model_selection(const domain::SupportedModelConfigurations& selection)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("set_model_selection");
        state_->selection = selection;
    }
    if (script_.on_model_selection)
        script_.on_model_selection();
    if (script_.model_error)
        return std::unexpected(*script_.model_error);
    return {};
}

// Records the prompt and picks its reply in one locked step, so the order of prompts matches the
// order in which scripts are used up. The second member is the interrupt count at that moment:
// with 2 taken here, the reply is cut short once the count reaches 3.
std::pair<ScriptedReply, std::size_t> ScriptedAgentClient::take_reply(std::string prompt)
{
    std::pair<ScriptedReply, std::size_t> taken;
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("send");
        if (state_->scripts.empty()) {
            // The fallback runs with the lock held, so it must not call back into this client; the
            // mutex is not recursive and the call would deadlock.
            taken.first = state_->fallback ? state_->fallback(prompt) : echo_reply(prompt);
        } else {
            taken.first = std::move(state_->scripts.front());
            state_->scripts.pop_front();
        }
        state_->prompts.push_back(std::move(prompt));
        taken.second = state_->interrupts;
    }
    state_->changed.notify_all();
    return taken;
}

// Nothing is played until the stream is read: delays, actions and gate waits all happen on the
// reader's thread. A prompt refused with send_error is still listed in prompts() and uses up its
// script, but does not count as running.
core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> ScriptedAgentClient::send(std::string prompt)
{
    auto [reply, epoch] = take_reply(std::move(prompt));
    if (reply.send_error)
        return std::unexpected(*reply.send_error);
    auto [activity_sender, activity_receiver] = core::unbounded_channel<ActivityChunkFromAgent>();
    state_->prompt_started();
    auto player = std::make_shared<ReplyPlayer>(state_, std::move(reply), epoch, std::move(activity_sender));
    auto stream =
        ReplyStream::from_function([player, state = state_, ended = false]() mutable -> std::optional<ReplyItem> {
            // Keeps a read after the end from calling prompt_ended a second time. A stream that is
            // not read to its end leaves its prompt counted as running and not as finished.
            if (ended)
                return std::nullopt;
            if (auto item = player->next(std::stop_token{}))
                return item;
            ended = true;
            player->end_activity();
            state->prompt_ended();
            return std::nullopt;
        });
    return std::pair{std::move(stream), ActivityStream::from_receiver(std::move(activity_receiver))};
}

core::Result<AgentOperation, AgentClientError> ScriptedAgentClient::send_operation(std::string prompt)
{
    // Checked before take_reply, so without a task runner no call is recorded and no script is
    // used up.
    if (!tasks_)
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, "no task runner to play the reply"));
    auto [reply, epoch] = take_reply(std::move(prompt));
    if (reply.send_error)
        return std::unexpected(*reply.send_error);
    auto [reply_sender, reply_receiver] = core::unbounded_channel<ReplyItem>();
    auto [activity_sender, activity_receiver] = core::unbounded_channel<ActivityChunkFromAgent>();
    auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
    // Shared so that the task's lambda, whose own captures are const, can still move the sender
    // and the publisher out.
    struct Feed {
        core::Sender<ReplyItem> reply;
        OutcomePublisher outcome;
    };
    auto feed = std::make_shared<Feed>(Feed{std::move(reply_sender), std::move(publisher)});
    auto player = std::make_shared<ReplyPlayer>(state_, std::move(reply), epoch, std::move(activity_sender));
    // Counted before the task is spawned, because the task may end at once and would otherwise
    // lower running before it was raised.
    state_->prompt_started();
    const bool spawned = tasks_->spawn("fake-agent", [player, feed, state = state_](std::stop_token token) {
        while (auto item = player->next(token))
            core::discard(feed->reply.send(std::move(*item)));
        // The reply ends and the prompt stops counting as running before its outcome appears, as
        // an agent's session is free again once it has answered.
        {
            // Moving the sender into a local destroys it at the end of the block, while the feed
            // itself lives on.
            auto ended = std::move(feed->reply);
        }
        player->end_activity();
        state->prompt_ended();
        // A stopped task publishes no outcome; its publisher is just let go.
        if (!token.stop_requested())
            feed->outcome.send(OutcomeValue(player->result()));
        {
            auto published = std::move(feed->outcome);
        }
    });
    if (!spawned) {
        std::lock_guard lock(state_->mutex);
        // Undone by hand instead of through prompt_ended, which would count the unplayed prompt as
        // finished. The operation is returned all the same.
        --state_->running;
    }
    return AgentOperation{ReplyStream::from_receiver(std::move(reply_receiver)),
                          ActivityStream::from_receiver(std::move(activity_receiver)), std::move(outcome)};
}

// The count goes up even when a prepared error is returned, so replies in progress are cut short
// in either case. Interrupts are not listed in calls().
core::Result<void, AgentClientError> ScriptedAgentClient::interrupt()
{
    std::optional<AgentClientError> error;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->interrupts;
        // Takes the prepared error out, so it is returned by one interrupt only.
        error = std::exchange(state_->interrupt_error, std::nullopt);
    }
    state_->changed.notify_all();
    if (error)
        return std::unexpected(*error);
    return {};
}

// Releases a start that blocks and wakes wait_stopped. Replies in progress play on, since their
// waits look at interrupts, the gate and their token but not at stops.
core::Result<void, AgentClientError> ScriptedAgentClient::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.emplace_back("stop");
        ++state_->stops;
    }
    state_->changed.notify_all();
    if (script_.stop_error)
        return std::unexpected(*script_.stop_error);
    return {};
}

void ScriptedAgentClient::open_gate()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->gate_open = true;
    }
    state_->changed.notify_all();
}

// A second call before the next interrupt replaces the error set by the first.
void ScriptedAgentClient::fail_next_interrupt(AgentClientError error)
{
    std::lock_guard lock(state_->mutex);
    state_->interrupt_error = std::move(error);
}

// This and the getters below return copies made under the lock, as other threads may be changing
// the state meanwhile.
std::vector<std::string> ScriptedAgentClient::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::size_t ScriptedAgentClient::stops() const
{
    std::lock_guard lock(state_->mutex);
    return state_->stops;
}

std::optional<std::string> ScriptedAgentClient::start_instructions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->start_instructions;
}

std::optional<domain::SupportedModelConfigurations> ScriptedAgentClient::selection() const
{
    std::lock_guard lock(state_->mutex);
    return state_->selection;
}

std::vector<std::string> ScriptedAgentClient::prompts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->prompts;
}

std::size_t ScriptedAgentClient::interrupts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->interrupts;
}

std::size_t ScriptedAgentClient::finished() const
{
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

std::size_t ScriptedAgentClient::max_running() const
{
    std::lock_guard lock(state_->mutex);
    return state_->max_running;
}

// The condition is tested before any waiting, so an event that has already happened gives true at
// once; false means the timeout ran out. The other wait functions work the same way.
bool ScriptedAgentClient::wait_started(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->started; });
}

bool ScriptedAgentClient::wait_stopped(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->stops > 0; });
}

// Counts all prompts since construction, not since this call: to wait for one more after two, pass
// 3.
bool ScriptedAgentClient::wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->prompts.size() >= count; });
}

bool ScriptedAgentClient::wait_for_interrupts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->interrupts >= count; });
}

// Interrupted replies count as finished too, but prompts refused with send_error do not.
bool ScriptedAgentClient::wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->finished >= count; });
}

}  // namespace talvaro::agent_client::testing
