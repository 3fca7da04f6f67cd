/*
 * Turns the dialog's asynchronous answer into a blocking call: the dialog gets the sending end of
 * a one-shot channel, and this thread waits on the receiving end until an answer or a stop request
 * arrives.
 */
#include "commands/shared_directory_sandbox_picker.hpp"

namespace talvaro::commands {

core::Result<std::optional<std::vector<std::filesystem::path>>, CommandError>
pick_folders(platform::FileDialogs& dialogs, std::stop_token stop)
{
    auto [sender, receiver] = core::oneshot<platform::FileDialogAnswer>();
    dialogs.choose_folders(std::move(sender));
    auto answer = receiver.wait(std::move(stop));
    // Two levels are unwrapped: an empty outer value means no answer came, an empty inner one
    // means the dialog was cancelled.
    if (!answer)
        return std::unexpected(CommandError{std::string(kFolderDialogNoResult)});
    if (!*answer)
        return std::nullopt;
    std::vector<std::filesystem::path> folders;
    for (auto& entry : **answer) {
        // One failed entry fails the whole pick, and folders collected so far are dropped.
        if (!entry)
            return std::unexpected(CommandError{std::move(entry).error()});
        folders.push_back(std::move(*entry));
    }
    return folders;
}

}  // namespace talvaro::commands
