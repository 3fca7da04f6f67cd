#pragma once

#include "domain/contracts/meeting_member_status_payload.hpp"
#include "domain/meeting/meeting.hpp"

#include <functional>
#include <memory>

namespace talvaro::meeting_formation {

// Called with one member's status; the interface's side emits it as an event.
using MemberStatusListener = std::function<void(const domain::MeetingMemberStatusPayload&)>;

// The member's status report; "updatedAt" is empty text when the member has none.
domain::MeetingMemberStatusPayload status_payload(const domain::MeetingMember& member);

// Any member joined: active; else any preparing: forming; else blocked.
domain::MeetingStatus meeting_status_from_members(const domain::Meeting& meeting);

}  // namespace talvaro::meeting_formation
