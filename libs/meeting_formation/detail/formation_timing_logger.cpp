/*
 * Writes the log lines that show how long a meeting and its members take to form. A start function
 * logs its line and returns an instant, which the caller keeps and passes to the matching end
 * function. Nothing is stored here, so preparations running side by side do not affect each
 * other's times.
 */
#include "meeting_formation/detail/formation_timing_logger.hpp"

namespace talvaro::meeting_formation {

namespace {

// The steady clock does not jump when the system time is changed. Fractions are cut off, so 1999
// microseconds count as 1 ms.
std::uint64_t elapsed_ms(FormationInstant start)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A negative value cast to unsigned would become a huge number, so a start later than now
    // gives 0.
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

}  // namespace

nlohmann::json meeting_meta(const domain::Meeting& meeting, std::optional<FormationInstant> start)
{
    nlohmann::json meta = {
        {"subsystem", "formation"},
        {"meetingId", meeting.id},
        {"status", domain::to_wire(meeting.status)},
        {"memberCount", meeting.members.size()},
    };
    // Start lines pass no instant, and then the key is left out instead of being logged as 0.
    if (start)
        meta["elapsedMs"] = elapsed_ms(*start);
    return meta;
}

nlohmann::json member_meta(const domain::MeetingMember& member, std::optional<FormationInstant> start)
{
    nlohmann::json meta = {
        {"subsystem", "formation"},
        {"meetingId", member.meeting_id},
        {"memberId", member.id},
        {"agentMemberId", member.agent_member_id},
        {"status", domain::to_wire(member.status)},
    };
    if (start)
        meta["elapsedMs"] = elapsed_ms(*start);
    return meta;
}

FormationInstant mark_formation_start(logging::MainLog& log, const domain::Meeting& meeting)
{
    log.info("formation:createMeeting:start", meeting_meta(meeting, std::nullopt));
    // Read after the line is written, so the time spent logging it is not counted.
    return std::chrono::steady_clock::now();
}

void log_formation_shell_returned(logging::MainLog& log, const domain::Meeting& meeting, FormationInstant start)
{
    log.info("formation:createMeeting:shell-returned", meeting_meta(meeting, start));
}

void log_formation_complete(logging::MainLog& log, const domain::Meeting& meeting, FormationInstant start)
{
    log.info("formation:createMeeting:complete", meeting_meta(meeting, start));
}

FormationInstant mark_member_preparation_start(logging::MainLog& log, const domain::MeetingMember& member)
{
    log.info("formation:member:prepare:start", member_meta(member, std::nullopt));
    return std::chrono::steady_clock::now();
}

void log_member_prepared(logging::MainLog& log, const domain::MeetingMember& member, FormationInstant start)
{
    log.info("formation:member:prepare:ok", member_meta(member, start));
}

// Call it after the member has been marked as failed, since the status and the error text are read
// from the record.
void log_member_preparation_failed(logging::MainLog& log, const domain::MeetingMember& member, FormationInstant start)
{
    auto meta = member_meta(member, start);
    // The key is present even without a message, as a JSON null.
    meta["error"] = member.error_message ? nlohmann::json(*member.error_message) : nlohmann::json(nullptr);
    log.warn("formation:member:prepare:fail", meta);
}

}  // namespace talvaro::meeting_formation
