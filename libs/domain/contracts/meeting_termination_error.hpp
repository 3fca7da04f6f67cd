#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

enum class MeetingTerminationStage { AgentSessions, Persistence, RuntimeState };

// "agent-sessions", "persistence", "runtime-state".
std::string_view stage_name(MeetingTerminationStage stage);

// The stages of closing a meeting that failed, in the order they were recorded.
struct MeetingTerminationError {
    std::vector<MeetingTerminationStage> failed_stages;
    // The members whose agent sessions could not be stopped.
    std::vector<std::string> member_ids{};
    bool operator==(const MeetingTerminationError&) const = default;

    // "Meeting termination failed during agent-sessions, runtime-state"
    std::string display() const;
};

}  // namespace talvaro::domain
