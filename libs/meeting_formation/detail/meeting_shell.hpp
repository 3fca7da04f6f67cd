#pragma once

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "meeting_formation/meeting_formation_error.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::meeting_formation {

// Process-wide: the last part of every meeting id, advanced by one for each shell that gets past
// the member check (also when its creation fails later), so ids stay unique within a process.
extern std::atomic<std::uint64_t> meeting_sequence;

// A new meeting in status forming whose members are all preparing. A member without a
// configuration at its position gets its product's default.
core::Result<domain::Meeting, MeetingFormationError>
create_meeting_shell(std::optional<std::string> subject, const std::vector<domain::AgentMember>& members,
                     const std::vector<domain::SupportedModelConfigurations>& configurations);

}  // namespace talvaro::meeting_formation
