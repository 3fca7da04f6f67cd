#pragma once

#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "core/result.hpp"

namespace talvaro::common_skills {

inline constexpr std::string_view kSharedDirectoriesUnavailableMessage =
    "The shared directory sandbox is not available in this build";

// Shared directories are not part of this build: meetings get none, changes are refused.
class DisabledSharedDirectorySandboxService final : public SharedDirectorySandboxService {
public:
    std::vector<std::string> shared_directories() override;
    // Succeeds only when no directories are asked for.
    core::Result<void, SharedDirectoryError>
    begin_meeting(std::string_view meeting_id, const std::optional<std::vector<std::string>>& directories) override;
    std::vector<std::string> meeting_directories(std::string_view meeting_id) override;
    void finish_meeting(std::string_view meeting_id) override;
    core::Result<void, SharedDirectoryError> replace(const std::vector<std::string>& directories) override;
    core::Result<void, SharedDirectoryError> remove(std::string_view directory) override;
};

}  // namespace talvaro::common_skills
