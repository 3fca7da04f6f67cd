#pragma once

// One item of an agent's live activity while a prompt runs: a thought, or the current state of
// one tool call.

#include <optional>
#include <string>
#include <variant>

namespace talvaro::agent_client {

struct ActivityChunkFromAgent {
    struct Thought {
        std::string text;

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

    std::variant<Thought, ToolCall> value;

    const Thought* thought() const noexcept { return std::get_if<Thought>(&value); }
    const ToolCall* tool_call() const noexcept { return std::get_if<ToolCall>(&value); }

    friend bool operator==(const ActivityChunkFromAgent&, const ActivityChunkFromAgent&) = default;
};

}  // namespace talvaro::agent_client
