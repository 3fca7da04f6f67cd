#pragma once

// FileDialogs for tests: each picker answers at once with the next scripted answer of its kind
// and counts how often it was opened. A picker with no answer left drops its sender unsent, as a
// dialog that ends without answering would. A picker scripted to stay open keeps its sender
// unanswered, as a dialog the Host leaves open does, until close_open() or the end of this object.

#include "platform/file_dialogs/file_dialogs.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace talvaro::platform::testing {

class RecordingFileDialogs final : public FileDialogs {
public:
    void script_files(FileDialogAnswer answer);
    void script_folders(FileDialogAnswer answer);
    // The next picker of that kind stays open.
    void keep_next_files_open();
    void keep_next_folders_open();

    void choose_files(core::OneshotSender<FileDialogAnswer> answer) override;
    void choose_folders(core::OneshotSender<FileDialogAnswer> answer) override;

    std::size_t files_opened() const;
    std::size_t folders_opened() const;
    // Pickers open now, unanswered.
    std::size_t open_pickers() const;
    // Drops the open pickers' senders unsent.
    void close_open();

private:
    // None: the picker stays open.
    using Script = std::deque<std::optional<FileDialogAnswer>>;

    void answer_next(Script& script, std::size_t& opened, core::OneshotSender<FileDialogAnswer> sender);

    mutable std::mutex mutex_;
    Script files_;
    Script folders_;
    std::size_t files_opened_ = 0;
    std::size_t folders_opened_ = 0;
    std::vector<core::OneshotSender<FileDialogAnswer>> open_;
};

}  // namespace talvaro::platform::testing
