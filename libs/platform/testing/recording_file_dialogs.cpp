#include "platform/testing/recording_file_dialogs.hpp"

namespace talvaro::platform::testing {
namespace {

// Hands the next scripted answer to `sender`, or drops the sender unsent when none is left.
void answer_next(std::mutex& mutex, std::deque<FileDialogAnswer>& answers, std::size_t& opened,
                 core::OneshotSender<FileDialogAnswer> sender)
{
    std::deque<FileDialogAnswer> next;
    {
        const std::lock_guard lock(mutex);
        ++opened;
        if (!answers.empty()) {
            next.push_back(std::move(answers.front()));
            answers.pop_front();
        }
    }
    if (!next.empty())
        sender.send(std::move(next.front()));
}

}  // namespace

void RecordingFileDialogs::script_files(FileDialogAnswer answer)
{
    const std::lock_guard lock(mutex_);
    files_.push_back(std::move(answer));
}

void RecordingFileDialogs::script_folders(FileDialogAnswer answer)
{
    const std::lock_guard lock(mutex_);
    folders_.push_back(std::move(answer));
}

void RecordingFileDialogs::choose_files(core::OneshotSender<FileDialogAnswer> answer)
{
    answer_next(mutex_, files_, files_opened_, std::move(answer));
}

void RecordingFileDialogs::choose_folders(core::OneshotSender<FileDialogAnswer> answer)
{
    answer_next(mutex_, folders_, folders_opened_, std::move(answer));
}

std::size_t RecordingFileDialogs::files_opened() const
{
    const std::lock_guard lock(mutex_);
    return files_opened_;
}

std::size_t RecordingFileDialogs::folders_opened() const
{
    const std::lock_guard lock(mutex_);
    return folders_opened_;
}

}  // namespace talvaro::platform::testing
