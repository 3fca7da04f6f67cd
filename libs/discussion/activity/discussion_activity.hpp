#pragma once

// The interface's record of a member's live activity within one router call.

#include "agent_client/agent_activity.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace talvaro::discussion {

namespace activity_update {
struct Started {
    friend bool operator==(const Started&, const Started&) = default;
};
struct Thought {
    std::string delta;
    friend bool operator==(const Thought&, const Thought&) = default;
};
struct ToolCall {
    std::string tool_call_id;
    std::string title;
    std::string kind;
    std::string status;
    std::optional<std::string> input;
    std::optional<std::string> output;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
struct Interrupted {
    friend bool operator==(const Interrupted&, const Interrupted&) = default;
};
struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace activity_update

using DiscussionActivityUpdate =
    std::variant<activity_update::Started, activity_update::Thought, activity_update::ToolCall,
                 activity_update::Completed, activity_update::Interrupted, activity_update::Failed>;

struct DiscussionActivity {
    std::string meeting_id;
    std::string member_id;
    std::string response_id;
    std::uint32_t sequence = 0;  // per member within one router call, from 1
    DiscussionActivityUpdate update;
    friend bool operator==(const DiscussionActivity&, const DiscussionActivity&) = default;
};

// A thought becomes "thought", a tool call "toolCall" with its fields copied.
DiscussionActivityUpdate activity_update_of(agent_client::ActivityChunkFromAgent chunk);

// "started", "thought", "toolCall", "completed", "interrupted", "failed".
std::string_view type_of(const DiscussionActivityUpdate& update) noexcept;

// Keys in the interface's order; a tool call's "input" and "output" are null when absent.
void to_json(nlohmann::ordered_json& out, const DiscussionActivityUpdate& update);
void to_json(nlohmann::ordered_json& out, const DiscussionActivity& activity);

}  // namespace talvaro::discussion
