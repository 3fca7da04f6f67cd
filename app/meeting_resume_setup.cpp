/*
 * The parameters are unnamed references, so a call copies no shared pointer and extends no
 * object's lifetime.
 */
#include "app/meeting_resume_setup.hpp"

namespace talvaro::app::meeting_resume_setup {

void initialize(const std::shared_ptr<meeting_formation::ActiveMeetingRecall>&,
                const std::shared_ptr<meeting_formation::MeetingFormationService>&,
                const std::shared_ptr<domain::MeetingCache>&)
{
}

}  // namespace talvaro::app::meeting_resume_setup
