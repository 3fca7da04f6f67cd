/*
 * Stores each address as its own string under a lock, then answers with the configured failure or
 * success.
 */
#include "platform/testing/recording_url_opener.hpp"

namespace talvaro::platform::testing {

core::Result<void, UrlOpenerError> RecordingUrlOpener::open(std::string_view url) const
{
    {
        const std::lock_guard lock(mutex_);
        // Copies the view, whose characters may not outlive the call.
        opened_.emplace_back(url);
    }
    if (failure_)
        return std::unexpected(UrlOpenerError{*failure_});
    return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const
{
    const std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace talvaro::platform::testing
