/*
 * Keeps the model list in the settings file equal to the ids the application supports, and builds
 * the picker document from the same ids. Preparing reads the present file, compares its list and
 * writes only on a difference, merging into what was read so that other entries survive. A file
 * that cannot be read or parsed ends the call before anything is written.
 */
#include "agent_runtimes/claude/detail/claude_model_settings.hpp"

#include "core/file.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace talvaro::agent_runtimes::claude {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

AgentClientError failure(const std::string& reason)
{
    return AgentClientError::local(AgentClientErrorCode::ModelSelectionFailure,
                                   "Failed to prepare Claude model settings: " + reason);
}

// Keeps the order of the supported list. That order matters, because JSON arrays are equal only
// when their elements match position by position.
nlohmann::json claude_model_ids()
{
    auto ids = nlohmann::json::array();
    for (auto& id : domain::supported_model_ids_for_agent_product(domain::AgentProductName::ClaudeCode))
        ids.push_back(std::move(id));
    return ids;
}

// "<name>.<pid>.<nanoseconds since the epoch>.tmp": unique enough that concurrent writers never
// share a temporary, without a lock.
std::string temporary_name(const std::filesystem::path& target)
{
    // A target without a file name, such as one ending in a slash, still gets a usable stem.
    const auto name = target.has_filename() ? target.filename().string() : std::string("settings.json");
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the name.
    const auto nanoseconds =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return name + "." + std::to_string(::getpid()) + "." + std::to_string(nanoseconds) + ".tmp";
}

}  // namespace

core::Result<void, AgentClientError> prepare_claude_model_settings(const std::filesystem::path& config_directory)
{
    const auto path = config_directory / "settings.json";
    // Sorted keys: the file is written with its keys in ascending order.
    nlohmann::json settings = nlohmann::json::object();
    struct stat status {};
    // lstat does not follow a final link, so a dangling link enters this branch and fails at the
    // read instead of being treated as a missing file.
    if (::lstat(path.c_str(), &status) == 0) {
        const auto text = core::read_file(path);
        if (!text)
            return std::unexpected(failure(text.error().display()).caused_by(text.error()));
        try {
            settings = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::parse_error& error) {
            return std::unexpected(failure(error.what()));
        }
        // Setting a key on an array or a number would throw below, so anything but an object is
        // turned into a failure here.
        if (!settings.is_object())
            return std::unexpected(failure("settings.json must contain a JSON object"));
    }

    auto models = claude_model_ids();
    // With supported ids a, b, a file listing b, a is rewritten and one listing a, b is left
    // alone. The comparison has to come before the ids are moved into the settings.
    if (const auto current = settings.find("availableModels"); current != settings.end() && *current == models)
        return {};
    settings["availableModels"] = std::move(models);

    // 0644 is what the usual umask makes of a plain create: the agent and the user may read it.
    const auto written =
        core::write_file_atomic(path, settings.dump(2) + "\n", 0644, [&path] { return temporary_name(path); });
    if (!written)
        return std::unexpected(failure(written.error().display()).caused_by(written.error()));
    return {};
}

nlohmann::json managed_model_picker()
{
    // Each inner pair begins with a string, so the library builds an object from this list and not
    // an array of arrays.
    return nlohmann::json{{"options", claude_model_ids()}, {"replaceBuiltInOptions", true}};
}

}  // namespace talvaro::agent_runtimes::claude
