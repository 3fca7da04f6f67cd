/*
 * Turns the picker's answer, which arrives through a oneshot channel, into a blocking call, and
 * binds the command that passes source paths to the attachment service.
 */
#include "commands/file_attachment.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {

core::Result<std::vector<std::string>, file_attachment::FileAttachmentError>
DialogFileSelector::select_files(std::stop_token stop)
{
    auto [sender, receiver] = core::oneshot<platform::FileDialogAnswer>();
    dialogs_->choose_files(std::move(sender));
    // A quit while the picker is open stops the command's task, which must not wait for the Host.
    auto answer = receiver.wait(std::move(stop));
    // Three layers are unwrapped in turn: `answer` is empty when no reply came, `*answer` when the
    // Host cancelled, and each entry holds either a path or the picker's error.
    if (!answer)
        return std::unexpected(file_attachment::FileAttachmentError{std::string(kFileDialogNoResult)});
    std::vector<std::string> paths;
    if (!*answer)
        return paths;
    // The first bad entry ends the selection: two good paths followed by a bad one give only the
    // error.
    for (auto& entry : **answer) {
        if (!entry)
            return std::unexpected(
                file_attachment::FileAttachmentError{"Invalid meeting file path: " + entry.error().message});
        paths.push_back(entry->string());
    }
    return paths;
}

void bind_file_attachment_commands(CommandDispatcher& dispatcher,
                                   std::shared_ptr<const FileAttachmentCommandState> state)
{
    dispatcher.bind("add_meeting_files", [state](const CommandArguments& arguments) -> CommandReply {
        if (!state || !state->service)
            return std::unexpected(CommandError{std::string(kFileAttachmentsUnavailable)});
        // Null and an empty list stay distinct for the service: null leaves the optional unset,
        // while [] arrives as an empty vector.
        std::optional<std::vector<std::string>> source_paths;
        if (const auto& given = arguments.at("sourcePaths"); !given.is_null())
            source_paths = given.get<std::vector<std::string>>();
        const auto added = TRY(state->service->add(arguments.at("meetingId").get<std::string>(),
                                                   std::move(source_paths), arguments.stop()));
        auto reply = nlohmann::ordered_json::array();
        for (const auto& file : added) {
            nlohmann::ordered_json item;
            to_json(item, file);
            reply.push_back(std::move(item));
        }
        return reply;
    });
}

}  // namespace talvaro::commands
