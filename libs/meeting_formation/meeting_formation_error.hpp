#pragma once

#include <string>

namespace talvaro::meeting_formation {

// Every failure of the formation router; its display text is the message alone.
struct MeetingFormationError {
    std::string message;
    const std::string& display() const { return message; }
    bool operator==(const MeetingFormationError&) const = default;
};

}  // namespace talvaro::meeting_formation
