/*
 * Notes each open request under a lock, then answers with the configured failure or success.
 */
#include "platform/testing/recording_file_opener.hpp"

namespace talvaro::platform::testing {

core::Result<void, FileOpenerError> RecordingFileOpener::open(const std::filesystem::path& path,
                                                              FileOpenMode mode) const
{
    {
        // Recorded before the failure check, so requests that are answered with a failure appear
        // in opened() too.
        const std::lock_guard lock(mutex_);
        opened_.push_back({path, mode});
    }
    if (failure_)
        return std::unexpected(FileOpenerError{*failure_});
    return {};
}

std::vector<OpenedFile> RecordingFileOpener::opened() const
{
    const std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace talvaro::platform::testing
