#pragma once

// The adapter keeps a thread's configured permission profile instead of widening its sandbox by
// the additional directories a client names.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace talvaro::agent_installation::codex_acp_read_policy {

inline constexpr std::string_view kReadPolicyTargetMessage = "Codex ACP read policy target is missing or ambiguous";

struct ReadPolicyError {
    std::string message{kReadPolicyTargetMessage};
    const std::string& display() const { return message; }
};

// The one passage replaced; zero or several occurrences are refused.
core::Result<std::string, ReadPolicyError> apply(std::string_view text);

}  // namespace talvaro::agent_installation::codex_acp_read_policy
