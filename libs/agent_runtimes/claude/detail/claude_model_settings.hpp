#pragma once

// The one file the application writes into the Claude configuration directory, "settings.json"
// with the selectable models, and the picker document that replaces Claude's built-in one. Both
// offer the same Claude Code model ids, so the agent and its settings never disagree.

#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace talvaro::agent_runtimes::claude {

// Sets "availableModels" in "settings.json" to the Claude Code model ids, keeping every other
// entry. The file is left untouched (same bytes, same modification time) when it already holds
// them in order; else it is replaced through a temporary file renamed over it. Failures:
// ModelSelectionFailure, "Failed to prepare Claude model settings: <reason>".
core::Result<void, agent_client::AgentClientError>
prepare_claude_model_settings(const std::filesystem::path& config_directory);

// {"options": [Claude Code model ids], "replaceBuiltInOptions": true}
nlohmann::json managed_model_picker();

}  // namespace talvaro::agent_runtimes::claude
