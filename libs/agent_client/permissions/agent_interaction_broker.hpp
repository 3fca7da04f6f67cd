#pragma once

#include "agent_client/permissions/agent_question_channel.hpp"
#include "agent_client/permissions/agent_question_types.hpp"
#include "agent_client/permissions/permission_request_service.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "agent_client/permissions/unsubscribe_handle.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_client {

using PendingPermissionListener = std::shared_ptr<const std::function<void(PendingPermissionRequest)>>;

// The one broker between every agent session and the Host: pending permission requests, their
// listeners, remembered "for this session" choices and the agents' questions. Copies share all
// state. Every operation may be called from any thread; no lock is held while a responder, a
// listener or the question channel runs, so those may call back into the broker.
class AgentInteractionBroker : public PermissionRequestService, public AgentQuestionService {
public:
    // The log receives the warning of a suppressed request.
    explicit AgentInteractionBroker(std::shared_ptr<logging::MainLog> log);

    UnsubscribeHandle on_pending(std::function<void(PendingPermissionRequest)> listener);
    std::uint64_t add_pending_listener(PendingPermissionListener listener);
    UnsubscribeHandle on_resolution(std::function<void(PermissionResolution)> listener);

    void register_session_context(std::string session_id, MeetingInteractionContext context);

    // Makes the request pending and tells the pending listeners, or suppresses it.
    void receive(AgentPermissionRequest request, PermissionResponder responder);
    // Answers from a remembered choice, or offers the two "for this session" options and goes on
    // as `receive`.
    void receive_workspace(AgentPermissionRequest request, PermissionResponder responder);
    void receive_agent_question(AgentQuestionRequest question, AgentQuestionResponder responder);

    // Applies the Host's choice; true when it reached the agent.
    bool submit(std::string_view request_id, std::string option_id);
    std::vector<PendingPermissionRequest> pending() const;
    // Withdraws the session's questions and requests and forgets its remembered choices.
    void cancel_session(std::string_view session_id);

    AgentQuestionChannel& questions() { return questions_; }

    std::vector<PendingPermissionRequest> pending_permissions() const override;
    bool respond_to_permission(std::string_view request_id, std::string option_id) override;
    std::vector<PendingAgentQuestion> pending_agent_questions() const override;
    bool answer_agent_question(std::string_view request_id, AgentQuestionAction action,
                               nlohmann::json content) override;

    struct State;

private:
    void resolve(const PermissionResolution& resolution) const;

    std::shared_ptr<State> state_;
    AgentQuestionChannel questions_;
};

// The key under which a workspace choice is remembered: the compact JSON array of the tool
// call's kind and, for "execute" and "fetch", its raw input (null otherwise).
std::string workspace_selection_key(const PermissionToolCall& tool_call);

// The title as compared for no-op suppression: backticks removed, white space collapsed to
// single spaces, lower case.
std::string normalized_tool_title(std::string_view title);

}  // namespace talvaro::agent_client
