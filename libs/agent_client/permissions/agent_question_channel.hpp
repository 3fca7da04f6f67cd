#pragma once

#include "agent_client/permissions/agent_question_types.hpp"
#include "agent_client/permissions/unsubscribe_handle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

// The pending agent questions and their one pending and one resolution listener. Copies share
// everything. Listeners and responders are called with the lock released.
class AgentQuestionChannel {
public:
    AgentQuestionChannel();

    // Stores and announces a question. A question already pending under the same id is answered
    // cancelled at its agent, so no agent waits for an answer that can no longer come.
    void receive(PendingAgentQuestion question, AgentQuestionResponder responder);

    // Answers a pending question; false when none with that id is pending.
    bool submit(std::string_view id, AgentQuestionAction action, nlohmann::json content);

    std::vector<PendingAgentQuestion> pending() const;

    // Tells the resolution listener that the question with this id ended.
    void resolve(std::string_view id);

    void cancel_session(std::string_view session_id);

    // Each replaces the previous listener of its kind. The handle clears that slot, whatever
    // listener it holds by then.
    UnsubscribeHandle on_pending(std::function<void(PendingAgentQuestion)> listener);
    UnsubscribeHandle on_resolution(std::function<void(AgentQuestionResolution)> listener);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talvaro::agent_client
