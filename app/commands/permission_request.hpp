#pragma once

// The permission and question commands and the two states that bridge the interaction broker
// to the interface's events.

#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/unsubscribe_handle.hpp"
#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace talvaro::commands {

struct PermissionRequestCommandState {
    std::optional<agent_client::UnsubscribeHandle> pending_registration;
    std::optional<agent_client::UnsubscribeHandle> resolution_registration;
    // None when the broker could not be had: the commands answer that permission requests are
    // unavailable.
    std::shared_ptr<agent_client::PermissionRequestService> service;

    // Registers the request listener, then the resolution listener, and keeps the broker.
    static PermissionRequestCommandState
    connect(const std::shared_ptr<agent_client::AgentInteractionBroker>& broker,
            std::function<void(agent_client::PendingPermissionRequest)> request_listener,
            std::function<void(agent_client::PermissionResolution)> resolution_listener);
};

// The shell's listeners: each emits its event; a failed emit is ignored, so the request stays
// pending and listed.
std::function<void(agent_client::PendingPermissionRequest)> permission_request_listener(EventEmitter events);
// The resolution listener first hands the outcome, stamped with the current time, to
// `persistence` (when there is one) in a task of `runner` that nothing waits for, then emits.
// The runner must outlive the broker's listeners.
std::function<void(agent_client::PermissionResolution)> permission_resolution_listener(
    EventEmitter events,
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence = nullptr,
    core::TaskRunner* runner = nullptr);

// The outcome record of a resolution, decided at `decided_at` (RFC 3339 text).
meeting_transcript_persistence::PermissionOutcome
permission_outcome(const agent_client::PermissionResolution& resolution, std::string decided_at);

struct AgentQuestionCommandState {
    std::shared_ptr<agent_client::AgentQuestionService> service;
    agent_client::UnsubscribeHandle pending_registration;
    agent_client::UnsubscribeHandle resolution_registration;
};

// Registers the question listeners (each emitting its event, a failed emit ignored) on the
// broker's question channel and keeps the broker.
AgentQuestionCommandState connect_agent_questions(EventEmitter events,
                                                  const std::shared_ptr<agent_client::AgentInteractionBroker>& broker);

// pending_permissions, respond_to_permission, pending_agent_questions, answer_agent_question.
void bind_permission_commands(CommandDispatcher& dispatcher, std::shared_ptr<PermissionRequestCommandState> permissions,
                              std::shared_ptr<AgentQuestionCommandState> questions,
                              std::shared_ptr<logging::MainLog> log);

inline constexpr std::string_view kPermissionRequestsUnavailable = "Permission requests are unavailable.";

}  // namespace talvaro::commands
