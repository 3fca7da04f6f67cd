/*
 * An agent client that answers from a script. The calls the script can steer first record
 * themselves under the mutex, then run hooks and pick their result with the mutex released, so a
 * hook may call the accessors without deadlock. Starts and stops also signal a condition variable,
 * on which a blocked start() and the two wait methods sleep.
 */
#include "agents/testing/fake_agent_client.hpp"

namespace talvaro::agents::testing {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

FakeAgentClient::FakeAgentClient(domain::AgentType agent_type, FakeAgentScript script)
    : agent_type_(std::move(agent_type)), script_(std::move(script))
{
}

core::Result<std::string, AgentClientError> FakeAgentClient::start(std::optional<std::string> instructions)
{
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("start");
        started_ = true;
        start_instructions_ = std::move(instructions);
        // Signalled before any hook or blocking, so wait_started can return while start() is still
        // running and a test can then call stop().
        changed_.notify_all();
    }
    // An error from the hook wins over the blocking and over start_error.
    if (script_.on_start)
        if (auto error = script_.on_start())
            return std::unexpected(std::move(*error));
    if (script_.start_blocks_until_stop) {
        std::unique_lock lock(mutex_);
        // Waiting releases the mutex, which stop() needs. The count is never reset, so a stop made
        // before this start also ends the wait at once.
        changed_.wait(lock, [&] { return stops_ > 0; });
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::StreamFailure, "stopped while starting"));
    }
    if (script_.start_error)
        return std::unexpected(*script_.start_error);
    return script_.session_id;
}

core::Result<void, AgentClientError>
FakeAgentClient::set_model_selection(const domain::SupportedModelConfigurations& selection)
{
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("set_model_selection");
        // Recorded before the scripted error is looked at, so a refused selection can still be
        // read back.
        selection_ = selection;
    }
    if (script_.on_model_selection)
        script_.on_model_selection();
    if (script_.model_error)
        return std::unexpected(*script_.model_error);
    return {};
}

core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, AgentClientError>
FakeAgentClient::send(std::string prompt)
{
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("send");
        prompts_.push_back(std::move(prompt));
    }
    if (script_.send_error)
        return std::unexpected(*script_.send_error);
    std::vector<agent_client::ReplyItem> items;
    for (const auto& chunk : script_.reply_chunks)
        items.push_back(agent_client::ReplyChunkFromAgent{chunk, false});
    // The script ends in either an error or an empty done chunk, so the list is never empty:
    // chunks "a" and "b" give three items.
    if (script_.reply_error)
        items.push_back(std::unexpected(*script_.reply_error));
    else
        items.push_back(agent_client::ReplyChunkFromAgent{"", true});
    std::size_t next = 0;
    // The function owns copies of the items and the hook, so reading the reply does not touch the
    // fake.
    auto reply = agent_client::ReplyStream::from_function(
        [items = std::move(items), next,
         on_end = script_.on_reply_end]() mutable -> std::optional<agent_client::ReplyItem> {
            if (next >= items.size())
                return std::nullopt;
            // The hook runs before the last item is handed over, so its effects are in place when
            // the reader sees that item.
            if (next + 1 == items.size() && on_end)
                on_end();
            return items[next++];
        });
    return std::pair{std::move(reply), agent_client::ActivityStream()};
}

// Fails on every call and leaves no entry in calls().
core::Result<agent_client::AgentOperation, AgentClientError> FakeAgentClient::send_operation(std::string)
{
    return std::unexpected(AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, "not scripted"));
}

core::Result<void, AgentClientError> FakeAgentClient::stop()
{
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("stop");
        // Counted even when stop_error is scripted, so a failing stop still releases a blocked
        // start().
        ++stops_;
        changed_.notify_all();
    }
    if (script_.stop_error)
        return std::unexpected(*script_.stop_error);
    return {};
}

std::vector<std::string> FakeAgentClient::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeAgentClient::stops() const
{
    std::lock_guard lock(mutex_);
    return stops_;
}

std::optional<std::string> FakeAgentClient::start_instructions() const
{
    std::lock_guard lock(mutex_);
    return start_instructions_;
}

std::vector<std::string> FakeAgentClient::prompts() const
{
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::optional<domain::SupportedModelConfigurations> FakeAgentClient::selection() const
{
    std::lock_guard lock(mutex_);
    return selection_;
}

bool FakeAgentClient::wait_started(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // True at once if start() was already entered, whatever its result; false when the timeout
    // passes first.
    return changed_.wait_for(lock, timeout, [&] { return started_; });
}

bool FakeAgentClient::wait_stopped(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stops_ > 0; });
}

}  // namespace talvaro::agents::testing
