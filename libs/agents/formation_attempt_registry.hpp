#pragma once

// The member preparations in flight and the meetings that were abandoned. Two mutexes, never
// held together: one over the abandoned meeting ids, one over the attempts. No lock is held
// across an agent call or a wait; a completion signal is sent after the attempts lock is released.

#include "agent_client/agent_client.hpp"
#include "core/oneshot.hpp"
#include "core/thread_start.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvaro::agents {

class FormationAttemptRegistry {
public:
    // `start_thread` starts the stop threads of cancel_meeting.
    explicit FormationAttemptRegistry(core::ThreadStart start_thread = core::start_thread);

    // Records a new attempt for the member. A member that begins again keeps its place in the
    // generation order; its previous attempt is dropped, which releases whoever waits on it.
    void begin(std::string_view meeting_id, std::string_view member_id,
               std::shared_ptr<agent_client::AgentClient> client);
    bool is_cancelled(std::string_view meeting_id) const;
    // Ends the member's attempt and fires its completion signal. A cancelled attempt stays for
    // its canceller to remove.
    void finish(std::string_view member_id);
    // Marks the meeting abandoned for good, stops the client of every attempt of it (each on its
    // own thread, started oldest first; on the calling thread when no thread can be had), waits
    // for the stops and then for every attempt to finish. Gives the ids of the members whose client failed to stop; their attempts stay.
    std::vector<std::string> cancel_meeting(std::string_view meeting_id);

    // Whether the member has an attempt recorded (finished attempts are gone).
    bool has_attempt(std::string_view member_id) const;

private:
    using Completion = std::monostate;

    struct MemberSessionFormationAttempt {
        std::optional<core::OneshotReceiver<Completion>> completion_receiver;
        std::optional<core::OneshotSender<Completion>> completion_sender;
        std::string meeting_id;
        std::shared_ptr<agent_client::AgentClient> client;
        std::uint64_t generation = 0;
        bool cancelled = false;
    };

    struct ExtractedAttempt {
        std::optional<core::OneshotReceiver<Completion>> completion_receiver;
        std::string member_id;
        std::shared_ptr<agent_client::AgentClient> client;
        std::uint64_t generation = 0;
    };

    core::ThreadStart start_thread_;

    mutable std::mutex cancelled_mutex_;
    std::set<std::string, std::less<>> cancelled_meetings_;

    mutable std::mutex attempts_mutex_;
    std::map<std::string, MemberSessionFormationAttempt, std::less<>> attempts_;
    std::uint64_t next_generation_ = 0;
};

}  // namespace talvaro::agents
