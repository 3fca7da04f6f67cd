/*
 * Turns agent activity chunks into the interface's update records and writes those records as
 * JSON. A chunk becomes one alternative of the update variant, whose index gives the type name,
 * and the full record nests that update's object under its own keys. The ordered JSON type keeps
 * keys in insertion order, so the order of the assignments is the order of the output.
 */
#include "discussion/activity/discussion_activity.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace talvaro::discussion {

namespace {

// Indexed by the variant's position, so both lists must change together: ToolCall is alternative 2
// and reads "toolCall".
constexpr std::array<std::string_view, 6> kUpdateTypes = {"started",   "thought",     "toolCall",
                                                          "completed", "interrupted", "failed"};

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

DiscussionActivityUpdate activity_update_of(agent_client::ActivityChunkFromAgent chunk)
{
    if (auto* thought = std::get_if<agent_client::ActivityChunkFromAgent::Thought>(&chunk.value))
        return activity_update::Thought{std::move(thought->text)};
    // A chunk that is neither a thought nor a tool call would make std::get throw.
    auto& call = std::get<agent_client::ActivityChunkFromAgent::ToolCall>(chunk.value);
    return activity_update::ToolCall{std::move(call.tool_call_id), std::move(call.title), std::move(call.kind),
                                     std::move(call.status),       std::move(call.input), std::move(call.output)};
}

std::string_view type_of(const DiscussionActivityUpdate& update) noexcept
{
    return kUpdateTypes[update.index()];
}

void to_json(nlohmann::ordered_json& out, const DiscussionActivityUpdate& update)
{
    out = nlohmann::ordered_json::object();
    out["type"] = type_of(update);
    // The four alternatives without fields match neither branch and are written with "type" alone.
    if (const auto* thought = std::get_if<activity_update::Thought>(&update)) {
        out["delta"] = thought->delta;
    } else if (const auto* call = std::get_if<activity_update::ToolCall>(&update)) {
        out["toolCallId"] = call->tool_call_id;
        out["title"] = call->title;
        out["kind"] = call->kind;
        out["status"] = call->status;
        out["input"] = optional_text(call->input);
        out["output"] = optional_text(call->output);
    }
}

void to_json(nlohmann::ordered_json& out, const DiscussionActivity& activity)
{
    out = nlohmann::ordered_json::object();
    out["meetingId"] = activity.meeting_id;
    out["memberId"] = activity.member_id;
    out["responseId"] = activity.response_id;
    out["sequence"] = activity.sequence;
    // Filled as a separate object first, because to_json resets whatever it is given.
    nlohmann::ordered_json update;
    to_json(update, activity.update);
    out["update"] = std::move(update);
}

}  // namespace talvaro::discussion
