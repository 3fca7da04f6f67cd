#pragma once

// Attaching the Host's files to a meeting (add_meeting_files), and the file picker the
// attachment service asks when the interface names no files.

#include "commands/ipc_builder.hpp"
#include "file_attachment/file_attachment_service.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"

#include <memory>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kFileAttachmentsUnavailable = "File attachments are unavailable.";
inline constexpr std::string_view kFileDialogNoResult = "The file selection dialog did not return a result.";

struct FileAttachmentCommandState {
    std::shared_ptr<file_attachment::FileAttachmentService> service;  // none: the command refuses
};

// The several-file picker, waited for on the asking thread: the chosen files in the picker's
// order, none when the Host cancels; an entry without a local path fails with
// "Invalid meeting file path: " and the picker's text; a picker that ends without answering, or
// a stop request while it is open, with kFileDialogNoResult.
class DialogFileSelector final : public file_attachment::FileSelector {
public:
    explicit DialogFileSelector(std::shared_ptr<platform::FileDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

    core::Result<std::vector<std::string>, file_attachment::FileAttachmentError>
    select_files(std::stop_token stop) override;

private:
    std::shared_ptr<platform::FileDialogs> dialogs_;
};

// add_meeting_files.
void bind_file_attachment_commands(CommandDispatcher& dispatcher,
                                   std::shared_ptr<const FileAttachmentCommandState> state);

}  // namespace talvaro::commands
