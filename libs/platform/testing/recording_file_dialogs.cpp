/*
 * Plays back scripted picker answers in order, with one queue and one counter for files and
 * another pair for folders. Both kinds of picker go through answer_next, which takes one entry per
 * call; an empty entry parks the sender in a list shared by both kinds. One mutex guards all of
 * this state.
 */
#include "platform/testing/recording_file_dialogs.hpp"

namespace talvaro::platform::testing {

// Hands the next scripted answer to `sender`, keeps it open when so scripted, or drops it unsent
// when nothing is scripted.
void RecordingFileDialogs::answer_next(Script& script, std::size_t& opened,
                                       core::OneshotSender<FileDialogAnswer> sender)
{
    std::optional<FileDialogAnswer> next;
    {
        const std::lock_guard lock(mutex_);
        // Counted before the script is looked at, so an unscripted picker counts as opened too.
        ++opened;
        if (script.empty())
            return;
        next = std::move(script.front());
        script.pop_front();
        if (!next) {
            open_.push_back(std::move(sender));
            return;
        }
    }
    // Sent after the lock is released, so code that runs on the answer can call this object again
    // without deadlock.
    core::discard(sender.send(std::move(*next)));
}

void RecordingFileDialogs::script_files(FileDialogAnswer answer)
{
    const std::lock_guard lock(mutex_);
    files_.emplace_back(std::move(answer));
}

void RecordingFileDialogs::script_folders(FileDialogAnswer answer)
{
    const std::lock_guard lock(mutex_);
    folders_.emplace_back(std::move(answer));
}

void RecordingFileDialogs::keep_next_files_open()
{
    const std::lock_guard lock(mutex_);
    files_.emplace_back(std::nullopt);
}

void RecordingFileDialogs::keep_next_folders_open()
{
    const std::lock_guard lock(mutex_);
    folders_.emplace_back(std::nullopt);
}

void RecordingFileDialogs::choose_files(core::OneshotSender<FileDialogAnswer> answer)
{
    answer_next(files_, files_opened_, std::move(answer));
}

void RecordingFileDialogs::choose_folders(core::OneshotSender<FileDialogAnswer> answer)
{
    answer_next(folders_, folders_opened_, std::move(answer));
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

std::size_t RecordingFileDialogs::open_pickers() const
{
    const std::lock_guard lock(mutex_);
    return open_.size();
}

void RecordingFileDialogs::close_open()
{
    std::vector<core::OneshotSender<FileDialogAnswer>> closing;
    {
        // The swap empties the list under the lock; the senders are destroyed when `closing` goes
        // out of scope, after the lock is released.
        const std::lock_guard lock(mutex_);
        closing.swap(open_);
    }
}

}  // namespace talvaro::platform::testing
