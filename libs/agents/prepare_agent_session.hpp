#pragma once

// Turns a member's freshly built agent client into a joined session: start, model selection,
// the setup message with its reply drained, and the session's registration. Nothing interrupts an
// agent call: abandonment is seen at the checks between the steps, and only the client's stop()
// ends a running call.

#include "agent_client/agent_client.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "agents/formation_attempt_registry.hpp"
#include "agents/setup_prompt_timing.hpp"
#include "core/result.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_recall_markdown.hpp"
#include "logging/main_log.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agents {

inline constexpr std::string_view kMeetingFormationAbandonedMessage = "Meeting formation was abandoned";

struct AgentSessionPreparation {
    std::shared_ptr<agent_client::AgentClient> client;
    std::vector<domain::MeetingRecallEntry> recall_entries;  // empty on a first join
    std::string initial_prompt;
    const domain::Meeting& meeting;
    const domain::MeetingMember& member;
    FormationAttemptRegistry& attempts;
    ActiveAgentSessionRegistry& sessions;
    logging::MainLog& log;
    // A stop request stops the member's client, so that a running agent call returns.
    std::stop_token stop = {};
};

// The member's attempt must have been begun; it is finished on every path. After a failure the
// client is stopped, and a failed stop's error replaces the preparation's.
core::Result<domain::MeetingMember, agent_client::AgentClientError>
prepare_agent_session(const AgentSessionPreparation& preparation);
// The steps without the clean-up.
core::Result<domain::MeetingMember, agent_client::AgentClientError>
try_prepare_agent_session(const AgentSessionPreparation& preparation);

// "Meeting formation was abandoned" (Cancelled) once the meeting is cancelled.
core::Result<void, agent_client::AgentClientError> ensure_active(const FormationAttemptRegistry& attempts,
                                                                 std::string_view meeting_id);
SetupPromptContext setup_context(std::string_view meeting_id, const domain::MeetingMember& member,
                                 const std::vector<domain::MeetingRecallEntry>& recall_entries);
// The MEETING_SETUP message from the Host to the member, the recall as its body.
std::string setup_message(const domain::Meeting& meeting, const domain::MeetingMember& member,
                          const std::vector<domain::MeetingRecallEntry>& recall_entries);
void log_preparation_timing(logging::MainLog& log, const SetupPromptContext& context, std::string_view event,
                            std::optional<std::uint64_t> step_elapsed_ms, std::uint64_t total_elapsed_ms);
// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t system_clock_ms();
// "2025-01-02T03:04:05.678Z".
std::string now();

}  // namespace talvaro::agents
