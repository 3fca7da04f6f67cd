#pragma once

#include "core/result.hpp"
#include "domain/contracts/shared_directory_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace talvaro::common_skills {

// An operating-system style failure: its kind and its text, which the interface shows.
using SharedDirectoryError = domain::SharedDirectoryError;

// Directories of the Host's that meeting members may read.
class SharedDirectorySandboxService {
public:
    virtual ~SharedDirectorySandboxService() = default;

    virtual std::vector<std::string> shared_directories() = 0;
    virtual core::Result<void, SharedDirectoryError>
    begin_meeting(std::string_view meeting_id, const std::optional<std::vector<std::string>>& directories) = 0;
    virtual std::vector<std::string> meeting_directories(std::string_view meeting_id) = 0;
    virtual void finish_meeting(std::string_view meeting_id) = 0;
    virtual core::Result<void, SharedDirectoryError> replace(const std::vector<std::string>& directories) = 0;
    virtual core::Result<void, SharedDirectoryError> remove(std::string_view directory) = 0;
};

}  // namespace talvaro::common_skills
