#pragma once

// The settings the application pins in Grok's own config.toml: bash without login-shell
// capture, and the command permission rules (remote git and code-hosting commands always ask,
// git configuration changes are denied). An existing file may hold only these and marketplace
// metadata.

#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::grok {

// The remote-command rules, then "Bash(git push)" ... "Bash(git remote show)".
std::vector<std::string> grok_ask_rules();
// "Bash(<prefix> config *)" and "Bash(<prefix> config)" for the five git prefixes (ten rules).
std::vector<std::string> grok_deny_rules();

// {bash = {login_shell_capture = false}}, built afresh on each call.
toml::table required_toolset();
// {ask = [...], deny = [...]}, built afresh on each call.
toml::table required_permission();

// Whether one top-level entry of an existing config.toml may stay: any marketplace, the pinned
// toolset, or a permission table whose only keys are ask and deny, each an array of pinned
// rules (of either list).
bool is_allowed_config_entry(std::string_view key, const toml::node& value);

// Sets toolset and permission to the pinned tables, keeping every other top-level entry, and
// writes the file by a temporary file renamed over it (owner-only). A file that already holds
// both is left untouched. Not TOML: "Grok config is not valid TOML", the file unchanged.
core::Result<void, agent_client::IoError> pin_grok_config(const std::filesystem::path& home);

}  // namespace talvaro::agent_runtimes::grok
