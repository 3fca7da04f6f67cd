/*
 * Declares paired start and end log calls whose only link is the instant the caller carries
 * between them.
 */
#pragma once

// The formation timing lines of the main log, for a meeting and for each of its members.

#include "domain/meeting/meeting.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace talvaro::meeting_formation {

using FormationInstant = std::chrono::steady_clock::time_point;

// Without a start the result has no elapsedMs; with one, the time is measured at the moment of
// this call.
nlohmann::json meeting_meta(const domain::Meeting& meeting, std::optional<FormationInstant> start);
nlohmann::json member_meta(const domain::MeetingMember& member, std::optional<FormationInstant> start);

// Keep the returned instant: both the shell-returned and the complete line are measured from it.
FormationInstant mark_formation_start(logging::MainLog& log, const domain::Meeting& meeting);
void log_formation_shell_returned(logging::MainLog& log, const domain::Meeting& meeting, FormationInstant start);
void log_formation_complete(logging::MainLog& log, const domain::Meeting& meeting, FormationInstant start);

// Each member has its own start, separate from the meeting's.
FormationInstant mark_member_preparation_start(logging::MainLog& log, const domain::MeetingMember& member);
void log_member_prepared(logging::MainLog& log, const domain::MeetingMember& member, FormationInstant start);
void log_member_preparation_failed(logging::MainLog& log, const domain::MeetingMember& member, FormationInstant start);

}  // namespace talvaro::meeting_formation
