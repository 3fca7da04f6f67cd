#pragma once

// The background preparation of a new meeting's members, all at once (one thread per member,
// joined before the meeting's status is decided), and the preparation of one member again for a
// rejoin. Outcomes are written into the cached meeting and reported to the listener; the cache's
// lock is held only for each check or update, and the listener is called after it is released.

#include "core/thread_start.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "domain/meeting/meeting_recall_markdown.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/detail/formation_timing_logger.hpp"
#include "meeting_formation/meeting_formation_service.hpp"
#include "meeting_formation/meeting_formation_status.hpp"

#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

namespace talvaro::meeting_formation {

struct PreparationHandles {
    std::shared_ptr<MeetingFormationService> formation_service;
    std::shared_ptr<domain::MeetingCache> meeting_cache;
    std::shared_ptr<const MemberStatusListener> listener;  // null: outcomes go only to the cache and log
    std::shared_ptr<logging::MainLog> log;
    // Starts the members' threads of prepare_meeting_members.
    core::ThreadStart start_thread = core::start_thread;
};

// A stop request on `stop` stops every member's client so that the members' threads return. A
// member whose thread cannot be started fails with the system's reason (StreamFailure).
void prepare_meeting_members(const domain::Meeting& meeting, const PreparationHandles& handles,
                             FormationInstant formation_start, std::stop_token stop);
void prepare_member(const domain::Meeting& meeting, std::size_t index, const PreparationHandles& handles,
                    std::stop_token stop);
// Prepares one member again with the meeting's recall and records the outcome in the cache.
void prepare_member_with_recall(const domain::Meeting& meeting, std::size_t index,
                                std::vector<domain::MeetingRecallEntry> recall_entries,
                                const PreparationHandles& handles, std::stop_token stop = {});

}  // namespace talvaro::meeting_formation
