#pragma once

// The optional log of every frame in and out, for the agents that TL_DEBUG_ACP_FRAMES selects.
// Frames go to the trace channel as "acp:frame".

#include "agent_client/acp/json_rpc/connection_settings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kFrameLogVariable = "TL_DEBUG_ACP_FRAMES";

EnvironmentReader process_environment();

enum class FrameDirection { In, Out };

// Whether the variable's value selects the label: comma-separated tokens, trimmed and
// lower-cased; "all" selects every label, "claude" and "grok" their products, any other token
// the labels that begin with it and "/". An unset or non-UTF-8 value selects nothing.
bool should_log_acp_frame(std::string_view label, const std::optional<std::string>& value);

// At most 8000 characters (code points); longer text is cut and marked "…[truncated]".
std::string truncate_frame(std::string_view text);

struct ParsedFrame {
    std::optional<std::string> method;
    std::optional<std::string> id;  // a numeric or string id as text
};
ParsedFrame parse_frame(std::string_view raw);

class AcpFrameLog {
public:
    AcpFrameLog(std::string label, EnvironmentReader environment);

    // Reads the variable afresh: it may change while the application runs.
    bool selected() const;

    // Record the frame when selected() holds (the caller may have asked already).
    void log(FrameDirection direction, std::string_view raw) const;
    void log(FrameDirection direction, const nlohmann::json& frame) const;
    void log_selected(FrameDirection direction, std::string_view raw) const;

    // "acp:frame:config": the variable's value and whether it selects this label.
    void emit_config() const;

private:
    std::string label_;
    EnvironmentReader environment_;
};

}  // namespace talvaro::agent_client
