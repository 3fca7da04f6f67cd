#pragma once

#include "common_skills/implementation/disabled/disabled_common_skills_service.hpp"

namespace talvaro::common_skills {

// The implementation this build is made with.
using CommonSkillsServiceImplementation = DisabledCommonSkillsService;

}  // namespace talvaro::common_skills
