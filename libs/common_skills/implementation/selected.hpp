#pragma once

#include "common_skills/detail/disabled_common_skills_service.hpp"

namespace talvaro::common_skills {

// The implementation this build is made with.
using CommonSkillsServiceImplementation = DisabledCommonSkillsService;

}  // namespace talvaro::common_skills
