/*
 * Reports no shared directories and refuses changes with one common error, keeping no state
 * between calls.
 */
#include "common_skills/shared_directory_sandbox/detail/disabled_shared_directory_sandbox_service.hpp"

namespace talvaro::common_skills {

namespace {

// Returns the bare std::unexpected, which converts to a Result of any value type with this error
// type.
std::unexpected<SharedDirectoryError> unsupported()
{
    return std::unexpected(
        SharedDirectoryError{std::errc::operation_not_supported, std::string(kSharedDirectoriesUnavailableMessage)});
}

}  // namespace

std::vector<std::string> DisabledSharedDirectorySandboxService::shared_directories()
{
    return {};
}

core::Result<void, SharedDirectoryError>
DisabledSharedDirectorySandboxService::begin_meeting(std::string_view,
                                                     const std::optional<std::vector<std::string>>& directories)
{
    // An absent list and an empty one count the same. A single named directory is enough for a
    // refusal, so a meeting never starts with its request silently dropped.
    if (!directories || directories->empty())
        return {};
    return unsupported();
}

std::vector<std::string> DisabledSharedDirectorySandboxService::meeting_directories(std::string_view)
{
    return {};
}

void DisabledSharedDirectorySandboxService::finish_meeting(std::string_view) {}

core::Result<void, SharedDirectoryError> DisabledSharedDirectorySandboxService::replace(const std::vector<std::string>&)
{
    // Refused even for an empty list, unlike begin_meeting.
    return unsupported();
}

core::Result<void, SharedDirectoryError> DisabledSharedDirectorySandboxService::remove(std::string_view)
{
    return unsupported();
}

}  // namespace talvaro::common_skills
