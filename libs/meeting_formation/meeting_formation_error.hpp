#pragma once

#include "agent_client/agent_client_error.hpp"
#include "domain/meeting/meeting.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"

#include <string>
#include <variant>

namespace talvaro::meeting_formation {

enum class MeetingFormationErrorKind {
    Refused,  // a refusal given as text alone
    InvalidModelSelection,
    InvalidMembers,
    MeetingNotFound,
    MeetingNotOpen,
    MemberBusy,
    MemberNotFound,
    ClosedWhileRejoining,
    ShuttingDown,
    Session,  // the formation service's agent-client error
    Persistence,  // the meeting could not be recorded
};

// Every failure of formation and rejoin: what went wrong and, where another library failed, that
// library's own error. Its display text is the message alone: the cause's text unchanged.
struct MeetingFormationError {
    using Kind = MeetingFormationErrorKind;
    using Cause = std::variant<std::monostate, agent_client::AgentClientError,
                               meeting_transcript_persistence::PersistenceError, domain::MeetingShellError>;

    Kind kind = Kind::Refused;
    std::string message;
    Cause cause;

    explicit MeetingFormationError(std::string message, Kind kind = Kind::Refused)
        : kind(kind), message(std::move(message))
    {
    }
    template <class E>
    MeetingFormationError(Kind kind, E cause) : kind(kind), message(cause.display()), cause(std::move(cause))
    {
    }

    static MeetingFormationError session(agent_client::AgentClientError error)
    {
        return {Kind::Session, std::move(error)};
    }
    static MeetingFormationError persistence(meeting_transcript_persistence::PersistenceError error)
    {
        return {Kind::Persistence, std::move(error)};
    }

    const std::string& display() const { return message; }
    bool operator==(const MeetingFormationError&) const = default;
};

}  // namespace talvaro::meeting_formation
