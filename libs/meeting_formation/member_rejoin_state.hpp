#pragma once

// The meeting cache's side of a rejoin: reserving the member, storing its changed record and
// resetting it for the new session. Each call holds the cache's lock only for itself.

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "meeting_formation/meeting_formation_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::meeting_formation {

inline constexpr std::string_view kMeetingNoLongerOpenMessage = "The meeting is no longer open.";
inline constexpr std::string_view kWaitForActivityMessage = "Wait until the current activity finishes.";
inline constexpr std::string_view kMeetingMemberNotFoundMessage = "Meeting member not found.";
inline constexpr std::string_view kClosedWhileRejoiningMessage =
    "The meeting was closed while the member was rejoining.";

struct RejoinReservation {
    domain::Meeting meeting;  // as cached after the reservation, the member preparing
    domain::MeetingMember previous;  // the member as it was before
};

namespace member_rejoin_state {

core::Result<RejoinReservation, MeetingFormationError> reserve(domain::MeetingCache& cache, std::string_view meeting_id,
                                                               std::string_view member_id);
// The stored member, or nothing when its meeting is missing or closed or does not hold it.
std::optional<domain::MeetingMember> replace(domain::MeetingCache& cache, domain::MeetingMember member);
// The member's index; the copy's member gets the sign-in method and loses its session.
core::Result<std::size_t, MeetingFormationError> reset(domain::MeetingCache& cache, domain::Meeting& meeting,
                                                       std::string_view member_id, domain::AgentAuthMethod auth_method);

}  // namespace member_rejoin_state

}  // namespace talvaro::meeting_formation
