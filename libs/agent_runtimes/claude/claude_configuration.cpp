/*
 * Refuses a launch when Claude Code would find settings other than the managed ones. Sources in
 * the workspace and the machine-wide ones must not exist at all, whatever they contain, while the
 * settings file in the configuration directory may exist if its content is limited to the model
 * list. Both checks look at the path itself first, and a path that cannot be examined is refused
 * like a forbidden one.
 */
#include "agent_runtimes/claude/claude_configuration.hpp"

#include "core/file.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace talvaro::agent_runtimes::claude {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

// Every refusal here carries the same code, so callers can tell the cases apart only by message
// and cause.
AgentClientError refusal(std::string message)
{
    return AgentClientError::local(AgentClientErrorCode::UnsupportedCapability, std::move(message));
}

// Whether anything, a dangling link included, is at `path`; the final link is not followed.
core::Result<bool, core::FileError> entry_exists(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return true;
    // Only "no such entry" counts as absent. Other errors, such as a denied directory, are
    // reported, because taking them for absence would let a launch go ahead unchecked.
    if (errno == ENOENT)
        return false;
    return std::unexpected(core::FileError{"lstat", path, errno});
}

}  // namespace

std::filesystem::path ClaudeManagedSettingsPaths::managed_settings_directory() const
{
    // Derived from the file's location, so pointing the file into a test tree moves the folder
    // with it.
    return managed_settings_file.parent_path() / "managed-settings.d";
}

std::vector<std::filesystem::path> claude_configuration_sources(const std::filesystem::path& workspace,
                                                                const ClaudeManagedSettingsPaths& managed)
{
    return {
        workspace / ".claude" / "settings.json", workspace / ".claude" / "settings.local.json", workspace / ".mcp.json",
        managed.managed_settings_file,           managed.managed_settings_directory(),
    };
}

core::Result<void, AgentClientError> reject_claude_configuration(const std::filesystem::path& path)
{
    const auto exists = entry_exists(path);
    if (!exists)
        return std::unexpected(refusal(exists.error().display()).caused_by(exists.error()));
    if (*exists)
        return std::unexpected(refusal("Claude configuration is not allowed: " + path.string()));
    return {};
}

core::Result<void, AgentClientError> reject_claude_configurations(const std::filesystem::path& workspace,
                                                                  const ClaudeManagedSettingsPaths& managed)
{
    // TRY returns from this function at the first refusal, so the order of the list decides which
    // source is named.
    for (const auto& source : claude_configuration_sources(workspace, managed))
        TRY(reject_claude_configuration(source));
    return {};
}

core::Result<void, AgentClientError> verify_claude_runtime_settings(const std::filesystem::path& config_directory)
{
    const auto path = config_directory / "settings.json";
    const auto exists = entry_exists(path);
    if (!exists)
        return std::unexpected(refusal(exists.error().display()).caused_by(exists.error()));
    // An absent file holds no settings, so there is nothing to verify.
    if (!*exists)
        return {};
    const auto text = core::read_file(path);
    if (!text)
        return std::unexpected(refusal(text.error().display()).caused_by(text.error()));
    nlohmann::json value;
    // The parser reports bad text by throwing, an empty file included; it is caught here so that
    // callers see only a Result.
    try {
        value = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error& error) {
        return std::unexpected(refusal(path.string() + ": " + error.what()));
    }
    if (!value.is_object())
        return std::unexpected(refusal("Claude runtime settings contain unmanaged configuration"));
    // An empty object passes. {"availableModels": [], "hooks": {}} is refused because of "hooks";
    // the value under the permitted key is not inspected.
    for (const auto& [key, entry] : value.items()) {
        if (key != "availableModels")
            return std::unexpected(refusal("Claude runtime settings contain unmanaged configuration"));
    }
    return {};
}

}  // namespace talvaro::agent_runtimes::claude
