#pragma once

#include "common_skills/shared_directory_sandbox/detail/disabled_shared_directory_sandbox_service.hpp"

namespace talvaro::common_skills {

// The implementation this build is made with.
using SharedDirectorySandboxServiceImplementation = DisabledSharedDirectorySandboxService;

}  // namespace talvaro::common_skills
