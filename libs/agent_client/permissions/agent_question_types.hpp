#pragma once

// Records of an agent's form question to the Host ("elicitation/create") and its answer.

#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

// What the protocol side hands to the question handler.
struct AgentQuestionRequest {
    std::string session_id{};
    std::string message{};
    AcpRequestId request_id = AcpRequestId::number(0);
    nlohmann::json requested_schema{};

    friend bool operator==(const AgentQuestionRequest&, const AgentQuestionRequest&) = default;
};

enum class AgentQuestionAction { Accept, Decline };

std::string_view to_wire(AgentQuestionAction action);
// "accept" or "decline"; anything else gives none.
std::optional<AgentQuestionAction> agent_question_action_from(std::string_view text);

// Two callables bound to one agent request, shared between copies. Dropping a responder without
// calling either leaves the agent's request unanswered.
class AgentQuestionResponder {
public:
    AgentQuestionResponder(std::function<void(AgentQuestionAction, nlohmann::json)> answer,
                           std::function<void()> cancel);

    void answer(AgentQuestionAction action, nlohmann::json content) const;
    void cancel() const;

private:
    std::shared_ptr<const std::function<void(AgentQuestionAction, nlohmann::json)>> answer_;
    std::shared_ptr<const std::function<void()>> cancel_;
};

// The record the Host sees; every key is written, absent values as null.
struct PendingAgentQuestion {
    std::string id{};
    std::string agent_session_id{};
    std::string message{};
    nlohmann::json requested_schema{};
    std::optional<std::string> meeting_id{};
    std::optional<std::string> meeting_member_id{};
    std::optional<std::string> agent_member_name{};

    friend bool operator==(const PendingAgentQuestion&, const PendingAgentQuestion&) = default;
};

// Tells the interface that the question with this id is no longer pending.
struct AgentQuestionResolution {
    std::string id{};

    friend bool operator==(const AgentQuestionResolution&, const AgentQuestionResolution&) = default;
};

struct AgentQuestionRecord {
    PendingAgentQuestion question{};
    AgentQuestionResponder responder;
};

void to_json(nlohmann::ordered_json& out, AgentQuestionAction action);
void to_json(nlohmann::ordered_json& out, const PendingAgentQuestion& question);
void to_json(nlohmann::ordered_json& out, const AgentQuestionResolution& resolution);

// What the command layer calls for agent questions.
class AgentQuestionService {
public:
    virtual ~AgentQuestionService() = default;
    virtual std::vector<PendingAgentQuestion> pending_agent_questions() const = 0;
    // True when the question was pending and has been answered.
    virtual bool answer_agent_question(std::string_view request_id, AgentQuestionAction action,
                                       nlohmann::json content) = 0;
};

}  // namespace talvaro::agent_client
