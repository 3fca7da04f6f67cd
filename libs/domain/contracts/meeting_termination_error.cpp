/*
 * Names the stages of closing a meeting and joins the failed ones into one message.
 */
#include "domain/contracts/meeting_termination_error.hpp"

namespace talvaro::domain {

std::string_view stage_name(MeetingTerminationStage stage)
{
    switch (stage) {
    case MeetingTerminationStage::AgentSessions: return "agent-sessions";
    case MeetingTerminationStage::Persistence: return "persistence";
    case MeetingTerminationStage::RuntimeState: return "runtime-state";
    }
    // Only a value outside the enum gets here.
    return "unknown";
}

std::string MeetingTerminationError::display() const
{
    std::string out = "Meeting termination failed during ";
    // Stages appear in stored order, repeats included; with none, the message ends after "during
    // ".
    for (std::size_t i = 0; i < failed_stages.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += stage_name(failed_stages[i]);
    }
    return out;
}

}  // namespace talvaro::domain
