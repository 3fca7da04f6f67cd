/*
 * Binds four commands that read, extend, shrink or merely pick directories, and turns their
 * results into JSON replies. Adding and removing follow one path: read the whole selection from
 * the service, work out the new one, hand it back, then read the service again so that the reply
 * shows what it holds now. Picker and service errors both travel as CommandError. Paths are
 * compared with core::same_path and become UTF-8 text only on their way into a reply.
 */
#include "commands/shared_directory_sandbox.hpp"

#include "commands/shared_directory_sandbox_picker.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::commands {
namespace {

// Path bytes need not be valid UTF-8, and nlohmann::json throws when it serialises invalid UTF-8,
// so each path is decoded lossily first.
std::vector<std::string> as_text(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths)
        texts.push_back(core::decode_lossy(path.string()));
    return texts;
}

// Resolves symlinks and dot segments so that one folder reached by two routes gets one spelling.
// canonical fails for a folder that does not exist; the error_code overload reports that without
// throwing, and the folder is then kept as picked.
std::filesystem::path canonical_or_as_picked(const std::filesystem::path& folder)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(folder, error);
    return error ? folder : resolved;
}

// Compares as paths and not as strings, so a stored "/x/b" is also found when asked for as
// "/x/b/".
bool selected(const std::vector<std::string>& selection, const std::filesystem::path& directory)
{
    return std::ranges::any_of(selection, [&](const std::string& entry) { return core::same_path(entry, directory); });
}

CommandReply configuration_reply(core::Result<SharedDirectoryConfiguration, CommandError> result)
{
    return to_wire(TRY(std::move(result)));
}

}  // namespace

nlohmann::ordered_json to_wire(const SharedDirectoryConfiguration& configuration)
{
    return {{"directories", configuration.directories},
            {"appliesOnNextMeeting", configuration.applies_on_next_meeting}};
}

CommandError command_error(const common_skills::SharedDirectoryError& error)
{
    return CommandError{error};
}

SharedDirectoryConfiguration configuration(common_skills::SharedDirectorySandboxService& service)
{
    SharedDirectoryConfiguration out;
    for (const auto& directory : service.shared_directories())
        out.directories.push_back(core::decode_lossy(directory));
    return out;
}

core::Result<SharedDirectoryConfiguration, CommandError>
add(common_skills::SharedDirectorySandboxService& service,
    const std::optional<std::vector<std::filesystem::path>>& picked)
{
    // A cancelled picker ends here without a call to replace. A present but empty list would go on
    // and replace the selection with itself.
    if (!picked)
        return configuration(service);
    auto selection = service.shared_directories();
    for (const auto& folder : *picked) {
        const auto directory = canonical_or_as_picked(folder);
        // The check runs against the growing list, so repeats within one pick are caught too: with
        // "/x/a" selected, picking "/x/c" and then "/x/c/" appends "/x/c" once.
        if (!selected(selection, directory))
            selection.push_back(directory.string());
    }
    if (auto replaced = service.replace(selection); !replaced)
        return std::unexpected(command_error(replaced.error()));
    return configuration(service);
}

core::Result<SharedDirectoryConfiguration, CommandError>
remove_shared_directory(common_skills::SharedDirectorySandboxService& service, std::string_view directory)
{
    const auto selection = service.shared_directories();
    const std::filesystem::path removed(directory);
    // Removing an unselected directory is an error, not a silent success. Passing this check also
    // means the loop below finds a match and fills entry_removed.
    if (!selected(selection, removed))
        return std::unexpected(CommandError{std::string(kSharedDirectorySelectionChanged)});
    std::vector<std::string> remaining;
    // Holds the service's own spelling of the entry, which may differ from the caller's, because
    // remove is given this text.
    std::string entry_removed;
    for (const auto& entry : selection) {
        if (core::same_path(entry, removed))
            entry_removed = entry;
        else
            remaining.push_back(entry);
    }
    // The last directory goes by clearing the selection, not by replacing it with nothing.
    auto changed = remaining.empty() ? service.remove(entry_removed) : service.replace(remaining);
    if (!changed)
        return std::unexpected(command_error(changed.error()));
    return configuration(service);
}

void bind_shared_directory_commands(CommandDispatcher& dispatcher,
                                    std::shared_ptr<const SharedDirectoryCommandState> state,
                                    std::shared_ptr<platform::FileDialogs> dialogs)
{
    // The handlers capture the shared pointers by value, so the state and the dialogs live as long
    // as the bound commands. state->service must be set before a command runs.
    dispatcher.bind("get_shared_directory", [state](const CommandArguments&) -> CommandReply {
        return to_wire(configuration(*state->service));
    });
    dispatcher.bind("add_shared_directories", [state, dialogs](const CommandArguments& arguments) -> CommandReply {
        // This wait lasts as long as the dialog is open; the stop token is what lets a shutdown
        // end it early.
        const auto picked = TRY(pick_folders(*dialogs, arguments.stop()));
        return configuration_reply(add(*state->service, picked));
    });
    dispatcher.bind("remove_shared_directory", [state](const CommandArguments& arguments) {
        return configuration_reply(
            remove_shared_directory(*state->service, arguments.at("directory").get<std::string>()));
    });
    dispatcher.bind("pick_shared_directories", [dialogs](const CommandArguments& arguments) -> CommandReply {
        const auto picked = TRY(pick_folders(*dialogs, arguments.stop()));
        // Cancelling resolves with null, which the caller can tell apart from a list. Picked paths
        // are returned without resolving symlinks, and the selection is not touched.
        if (!picked)
            return nullptr;
        return as_text(*picked);
    });
}

}  // namespace talvaro::commands
