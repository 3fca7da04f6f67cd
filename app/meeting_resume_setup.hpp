#pragma once

// Resuming a saved meeting is not part of this build: the resume set-up is handed what a resume
// would need and keeps none of it.

#include "domain/meeting/meeting_cache.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_formation/meeting_formation_service.hpp"

#include <memory>

namespace talvaro::app::meeting_resume_setup {

void initialize(const std::shared_ptr<meeting_formation::ActiveMeetingRecall>& recall,
                const std::shared_ptr<meeting_formation::MeetingFormationService>& formation_service,
                const std::shared_ptr<domain::MeetingCache>& meeting_cache);

}  // namespace talvaro::app::meeting_resume_setup
