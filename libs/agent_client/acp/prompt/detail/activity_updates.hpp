#pragma once

// Turns the "session/update" notifications of a running prompt into activity chunks: thoughts,
// and tool calls whose state accumulates over their updates and is shown only when it changes.

#include "agent_client/acp/detail/session_update.hpp"
#include "agent_client/agent_activity.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_client {

struct ToolCallState {
    std::string title;
    std::string kind;
    std::string status;
    std::optional<std::string> input;
    std::optional<std::string> output;
};

namespace tool_details {

inline constexpr std::size_t kInputMaxCharacters = 200;
inline constexpr std::size_t kOutputMaxCharacters = 2000;

// One-line summary of a tool call's input, taken from its "rawInput" (or first location).
std::optional<std::string> tool_input(const nlohmann::json& update);
// The tool call's output text; its "content" counts only once the call has ended or when it
// carries no "rawInput".
std::optional<std::string> tool_output(const nlohmann::json& update, bool terminal);
// At most `maximum` characters (Unicode scalar values); a longer text keeps its start and ends
// in "… (shortened)".
std::string shorten(std::string_view text, std::size_t maximum);
// Unicode scalar values of valid UTF-8 text.
std::size_t character_count(std::string_view text) noexcept;

}  // namespace tool_details

namespace activity_updates {

ActivityChunkFromAgent tool_chunk(const std::string& tool_call_id, const ToolCallState& state);

}  // namespace activity_updates

// The activity side of one open prompt stream. Not synchronised: its owner's lock guards it.
class ActivityUpdates {
public:
    // `update` is the "update" object of one "session/update" params (or null).
    void receive(const nlohmann::json& update);
    // The same, with update."sessionUpdate" already read.
    void receive(const nlohmann::json& update, SessionUpdateKind kind);

    std::vector<ActivityChunkFromAgent> take_chunks();
    // Every further update is ignored and the queued chunks are discarded.
    void stop();
    bool stopped() const noexcept { return stopped_; }
    std::size_t queued() const noexcept { return chunks_.size(); }

private:
    void receive_tool_update(const nlohmann::json& update, const std::string& tool_call_id, ToolCallState& state);

    std::deque<ActivityChunkFromAgent> chunks_;
    std::map<std::string, ToolCallState, std::less<>> tools_;
    bool stopped_ = false;
};

}  // namespace talvaro::agent_client
