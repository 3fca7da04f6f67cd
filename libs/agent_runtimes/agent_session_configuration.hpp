#pragma once

// The session settings a product's client gets when its caller names none.

#include "agent_client/acp/acp_session_params.hpp"
#include "domain/agents/agent_types.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes {

using agent_client::InstructionMode;

struct ProductSessionDefaults {
    std::string session_mode_id;
    InstructionMode instruction_mode = InstructionMode::Append;
    std::optional<nlohmann::json> claude_code;  // Claude Code only
    std::optional<bool> disable_built_in_tools;
};

namespace agent_session_configuration {

// "acceptEdits" and append for Claude Code, "agent" and override for Codex, "default" and rules
// for Grok. The Claude Code session defaults are the runtimes' to fill; absent here.
ProductSessionDefaults product_defaults(domain::AgentProductName product);

// The commands that reach a remote repository or the code-hosting service, as Claude Code
// permission patterns that always ask the Host: five per git command (plain, after "-C <path>"
// and after "-c <setting>", with and without arguments after the sub-command), then the gh CLI.
// 61 entries, built fresh on every call.
std::vector<std::string> remote_command_rules();

}  // namespace agent_session_configuration

}  // namespace talvaro::agent_runtimes
