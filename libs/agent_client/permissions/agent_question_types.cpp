/*
 * Converts question actions to and from their wire text, writes questions and resolutions as JSON,
 * and implements the responder through which an answer or a cancel reaches the agent.
 */
#include "agent_client/permissions/agent_question_types.hpp"

#include <utility>

namespace talvaro::agent_client {

std::string_view to_wire(AgentQuestionAction action)
{
    return action == AgentQuestionAction::Accept ? "accept" : "decline";
}

// The match is exact and case-sensitive: "accept" gives Accept, while "Accept" or an empty text
// gives nullopt.
std::optional<AgentQuestionAction> agent_question_action_from(std::string_view text)
{
    if (text == "accept")
        return AgentQuestionAction::Accept;
    if (text == "decline")
        return AgentQuestionAction::Decline;
    return std::nullopt;
}

// Copies of a responder share the same two callbacks. Nothing here stops a second call; the
// channel prevents it by taking the record out first.
AgentQuestionResponder::AgentQuestionResponder(std::function<void(AgentQuestionAction, nlohmann::json)> answer,
                                               std::function<void()> cancel)
    : answer_(std::make_shared<const std::function<void(AgentQuestionAction, nlohmann::json)>>(std::move(answer))),
      cancel_(std::make_shared<const std::function<void()>>(std::move(cancel)))
{
}

void AgentQuestionResponder::answer(AgentQuestionAction action, nlohmann::json content) const
{
    // Calling an empty std::function would throw, so a missing callback is skipped.
    if (*answer_)
        (*answer_)(action, std::move(content));
}

void AgentQuestionResponder::cancel() const
{
    if (*cancel_)
        (*cancel_)();
}

namespace {

// An absent value is written as null, so the key is still present in the output.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, AgentQuestionAction action)
{
    out = to_wire(action);
}

// ordered_json keeps insertion order, so the assignments below fix the order of the keys.
void to_json(nlohmann::ordered_json& out, const PendingAgentQuestion& question)
{
    out = nlohmann::ordered_json::object();
    out["id"] = question.id;
    out["agentSessionId"] = question.agent_session_id;
    out["message"] = question.message;
    out["requestedSchema"] = nlohmann::ordered_json(question.requested_schema);
    out["meetingId"] = text_or_null(question.meeting_id);
    out["meetingMemberId"] = text_or_null(question.meeting_member_id);
    out["agentMemberName"] = text_or_null(question.agent_member_name);
}

void to_json(nlohmann::ordered_json& out, const AgentQuestionResolution& resolution)
{
    out = nlohmann::ordered_json::object();
    out["id"] = resolution.id;
}

}  // namespace talvaro::agent_client
