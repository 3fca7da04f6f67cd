#pragma once

// FileDialogs for tests: each picker answers at once with the next scripted answer of its kind
// and counts how often it was opened. A picker with no answer left drops its sender unsent, as a
// dialog that ends without answering would.

#include "platform/file_dialogs/file_dialogs.hpp"

#include <deque>
#include <mutex>

namespace talvaro::platform::testing {

class RecordingFileDialogs final : public FileDialogs {
public:
    void script_files(FileDialogAnswer answer);
    void script_folders(FileDialogAnswer answer);

    void choose_files(core::OneshotSender<FileDialogAnswer> answer) override;
    void choose_folders(core::OneshotSender<FileDialogAnswer> answer) override;

    std::size_t files_opened() const;
    std::size_t folders_opened() const;

private:
    mutable std::mutex mutex_;
    std::deque<FileDialogAnswer> files_;
    std::deque<FileDialogAnswer> folders_;
    std::size_t files_opened_ = 0;
    std::size_t folders_opened_ = 0;
};

}  // namespace talvaro::platform::testing
