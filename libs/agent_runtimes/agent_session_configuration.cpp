#include "agent_runtimes/agent_session_configuration.hpp"

#include "agent_runtimes/claude/detail/claude_model_settings.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace talvaro::agent_runtimes::agent_session_configuration {

ProductSessionDefaults product_defaults(domain::AgentProductName product)
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode:
        return {"acceptEdits", InstructionMode::Append, claude_defaults(), std::nullopt};
    case domain::AgentProductName::Codex: return {"agent", InstructionMode::Override, std::nullopt, std::nullopt};
    case domain::AgentProductName::GrokBuild: return {"default", InstructionMode::Rules, std::nullopt, std::nullopt};
    }
    return {};
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string path_text(const fs::path& path)
{
    return core::decode_lossy(path.native());
}

// The process's temporary directory (TMPDIR, else /tmp): agents must not write into the
// application's own temporary files.
std::string application_temporary_directory()
{
    std::error_code error;
    const fs::path directory = fs::temp_directory_path(error);
    return path_text(error ? fs::path("/tmp") : directory);
}

json& filesystem_of(json& document)
{
    return document["options"]["sandbox"]["filesystem"];
}

void append(json& list, json value)
{
    if (!list.is_array())
        list = json::array();
    list.push_back(std::move(value));
}

// The path as a Claude permission rule names it: forward slashes, no leading "/".
std::string rule_text(const fs::path& path)
{
    std::string text = path_text(path);
    std::ranges::replace(text, '\\', '/');
    const auto first = text.find_first_not_of('/');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

json claude_defaults()
{
    json read_paths = json::array();
    for (const std::string_view path : kClaudeDefaultReadPaths)
        read_paths.push_back(path);
    json permissions = {
        {"defaultMode", "acceptEdits"},
        {"disableBypassPermissionsMode", "disable"},
        {"allow", json::array({"WebFetch", "WebSearch", "Bash"})},
        {"ask", remote_command_rules()},
        {"deny", json::array()},
    };
    json settings = {
        {"disableAllHooks", true},
        {"modelPicker", claude::managed_model_picker()},
        {"permissions", std::move(permissions)},
    };
    json filesystem = {
        {"denyRead", json::array({"/"})},
        {"allowRead", std::move(read_paths)},
        {"allowWrite", json::array()},
        {"denyWrite", json::array({application_temporary_directory(), "./.claude", "./.mcp.json"})},
    };
    json network = {
        {"allowedDomains", json::array({"*"})},
        {"strictAllowlist", true},
        {"deniedDomains",
         json::array({"localhost", "*.localhost", "127.0.0.1", "0.0.0.0", "169.254.169.254", "[::1]", "[::]"})},
        {"allowUnixSockets", json::array()},
        {"allowAllUnixSockets", false},
        {"allowLocalBinding", false},
    };
    json sandbox = {
        {"enabled", true},
        {"failIfUnavailable", true},
        {"allowUnsandboxedCommands", false},
        {"autoAllowBashIfSandboxed", true},
        {"excludedCommands", json::array()},
        {"filesystem", std::move(filesystem)},
        {"network", std::move(network)},
    };
    return {{"options",
             {
                 {"settingSources", json::array()},
                 {"strictMcpConfig", true},
                 {"settings", std::move(settings)},
                 {"sandbox", std::move(sandbox)},
             }}};
}

void authorize_workspace(std::optional<json>& document, const fs::path& workspace,
                         const agent_client::EnvironmentMap& environment)
{
    if (!document)
        return;
    json& filesystem = filesystem_of(*document);
    append(filesystem["allowRead"], path_text(workspace));
    const auto config = environment.find("CLAUDE_CONFIG_DIR");
    append(filesystem["denyWrite"], config == environment.end() ? json(nullptr) : json(config->second));
}

void authorize_shared_directories(std::optional<json>& document, const std::vector<fs::path>& shared_directories,
                                  const std::vector<fs::path>& extra_paths)
{
    if (!document)
        return;
    json& filesystem = filesystem_of(*document);
    for (const auto& directory : shared_directories)
        append(filesystem["allowRead"], path_text(directory));
    for (const auto& directory : shared_directories)
        append(filesystem["allowWrite"], path_text(directory));
    for (const auto& path : extra_paths) {
        append(filesystem["allowRead"], path_text(path));
        append(filesystem["denyWrite"], path_text(path));
    }
    json& deny = (*document)["options"]["settings"]["permissions"]["deny"];
    for (const auto& path : extra_paths) {
        const std::string rule = rule_text(path);
        append(deny, "Edit(//" + rule + ")");
        append(deny, "Edit(//" + rule + "/**)");
    }
}

std::span<const std::string_view> remote_git_commands()
{
    static constexpr std::array<std::string_view, 12> kRemoteGitCommands = {
        "push",
        "fetch",
        "pull",
        "clone",
        "ls-remote",
        "submodule add",
        "submodule update",
        "submodule foreach",
        "send-email",
        "remote update",
        "remote prune",
        "remote show",
    };
    return kRemoteGitCommands;
}

std::vector<std::string> remote_command_rules()
{
    const auto commands = remote_git_commands();
    std::vector<std::string> rules;
    rules.reserve(commands.size() * 5 + 1);
    for (const std::string_view command : commands) {
        const std::string name(command);
        rules.push_back("Bash(git " + name + " *)");
        for (const std::string_view option : {"-C", "-c"}) {
            rules.push_back("Bash(git " + std::string(option) + " * " + name + " *)");
            rules.push_back("Bash(git " + std::string(option) + " * " + name + ")");
        }
    }
    rules.emplace_back("Bash(gh *)");
    return rules;
}

}  // namespace talvaro::agent_runtimes::agent_session_configuration
