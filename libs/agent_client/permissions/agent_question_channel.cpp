/*
 * Keeps agent questions pending until they are answered, cancelled or replaced. receive stores a
 * question with its responder and announces it; submit and cancel_session take the record out
 * under the mutex, call the responder unlocked and then report the id through resolve. There is
 * one listener slot for pending questions and one for resolutions, so a new listener displaces the
 * old one.
 */
#include "agent_client/permissions/agent_question_channel.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace talvaro::agent_client {

using QuestionPendingListener = std::shared_ptr<const std::function<void(PendingAgentQuestion)>>;
using QuestionResolutionListener = std::shared_ptr<const std::function<void(AgentQuestionResolution)>>;

// The mutex guards the records and both listener slots. Unsubscribe handles share this state, so
// they may outlive the channel.
struct AgentQuestionChannel::State {
    mutable std::mutex mutex;
    std::map<std::string, AgentQuestionRecord, std::less<>> records;
    QuestionPendingListener pending_listener;
    QuestionResolutionListener resolution_listener;
};

AgentQuestionChannel::AgentQuestionChannel() : state_(std::make_shared<State>()) {}

void AgentQuestionChannel::receive(PendingAgentQuestion question, AgentQuestionResponder responder)
{
    std::optional<AgentQuestionResponder> replaced;
    QuestionPendingListener listener;
    {
        std::lock_guard lock(state_->mutex);
        auto id = question.id;
        // The question is copied here because the original is moved to the listener below.
        auto record = AgentQuestionRecord{question, std::move(responder)};
        if (auto it = state_->records.find(id); it != state_->records.end()) {
            // The replaced question gets no resolution, since its id remains pending with the new
            // question.
            replaced = std::move(it->second.responder);
            it->second = std::move(record);
        } else {
            state_->records.emplace(std::move(id), std::move(record));
        }
        listener = state_->pending_listener;
    }
    if (replaced)
        replaced->cancel();
    if (listener)
        (*listener)(std::move(question));
}

// Removing the record under the lock means that of two concurrent answers one reaches the agent
// and the other returns false. An unknown id publishes no resolution, unlike in the broker's
// submit.
bool AgentQuestionChannel::submit(std::string_view id, AgentQuestionAction action, nlohmann::json content)
{
    std::optional<AgentQuestionRecord> record;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->records.find(id);
        if (it == state_->records.end())
            return false;
        record = std::move(it->second);
        state_->records.erase(it);
    }
    record->responder.answer(action, std::move(content));
    resolve(id);
    return true;
}

std::vector<PendingAgentQuestion> AgentQuestionChannel::pending() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<PendingAgentQuestion> questions;
    questions.reserve(state_->records.size());
    for (const auto& [id, record] : state_->records)
        questions.push_back(record.question);
    return questions;
}

void AgentQuestionChannel::resolve(std::string_view id)
{
    QuestionResolutionListener listener;
    {
        std::lock_guard lock(state_->mutex);
        listener = state_->resolution_listener;
    }
    if (listener)
        (*listener)(AgentQuestionResolution{std::string(id)});
}

// Collects copies of the ids, then takes each record out under a fresh lock, so responders and the
// listener run unlocked. A question answered in between is skipped.
void AgentQuestionChannel::cancel_session(std::string_view session_id)
{
    std::vector<std::string> ids;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, record] : state_->records)
            if (record.question.agent_session_id == session_id)
                ids.push_back(id);
    }
    for (const auto& id : ids) {
        std::optional<AgentQuestionRecord> record;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->records.find(id);
            if (it == state_->records.end())
                continue;
            record = std::move(it->second);
            state_->records.erase(it);
        }
        record->responder.cancel();
        resolve(id);
    }
}

UnsubscribeHandle AgentQuestionChannel::on_pending(std::function<void(PendingAgentQuestion)> listener)
{
    auto shared = std::make_shared<const std::function<void(PendingAgentQuestion)>>(std::move(listener));
    // Receives the displaced listener and outlives the lock, so destructors of what it captured do
    // not run under the mutex.
    QuestionPendingListener previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->pending_listener, std::move(shared));
    }
    return UnsubscribeHandle([state = state_] {
        // Declared ahead of the lock so that the cleared listener is destroyed after the unlock.
        QuestionPendingListener cleared;
        std::lock_guard lock(state->mutex);
        cleared = std::exchange(state->pending_listener, nullptr);
    });
}

UnsubscribeHandle AgentQuestionChannel::on_resolution(std::function<void(AgentQuestionResolution)> listener)
{
    auto shared = std::make_shared<const std::function<void(AgentQuestionResolution)>>(std::move(listener));
    // Keeps the displaced listener's destruction outside the lock, as in on_pending.
    QuestionResolutionListener previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->resolution_listener, std::move(shared));
    }
    return UnsubscribeHandle([state = state_] {
        QuestionResolutionListener cleared;
        std::lock_guard lock(state->mutex);
        cleared = std::exchange(state->resolution_listener, nullptr);
    });
}

}  // namespace talvaro::agent_client
