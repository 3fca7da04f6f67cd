#pragma once

// The events the core sends the interface on its own initiative: the twelve typed events, whose
// JSON is exactly their payload, and the shell's plain events. Delivery goes through an
// EventSink (the window's web views in the application, a recorder in tests).

#include "core/result.hpp"
#include "logging/main_log.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"
#include "shell/shell_host.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::commands {

// An event that did not go out, with the text that says why. The theme's and the menu's emitter
// answers the same type, so what they send keeps its failure as it is.
using EventEmitError = shell::PlainEventError;

// Hands one named event to every listener of the interface.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual core::Result<void, EventEmitError> deliver(std::string_view name,
                                                       const nlohmann::ordered_json& payload) = 0;
};

// In registration order.
enum class TypedEvent {
    ApplicationExitRequested,
    ApplicationUpdate,
    MeetingMemberStatus,
    DiscussionChunk,
    DiscussionError,
    DiscussionActivity,
    PermissionRequest,
    PermissionResolution,
    AgentQuestion,
    AgentQuestionResolution,
    PersistenceError,
    GrokDeviceLoginPrompt,
};

inline constexpr std::array<std::string_view, 12> kTypedEventNames = {
    "application-exit-requested",  "update-status",
    "meeting-member-status-event", "discussion-chunk-event",
    "discussion-error-event",      "discussion-activity-event",
    "permission-request-event",    "permission-resolution-event",
    "agent-question-event",        "agent-question-resolution-event",
    "persistence-error-event",     "grok-device-login-prompt-event",
};

// How the interface's bindings name each typed event: its wrapper type and the payload type the
// wrapper is declared as (a wrapper adds no key of its own). In registration order.
struct TypedEventBinding {
    TypedEvent event;
    std::string_view wrapper;
    std::string_view payload_type;
};

inline constexpr std::array<TypedEventBinding, 12> kTypedEventBindings = {{
    {TypedEvent::ApplicationExitRequested, "ApplicationExitRequested", "ApplicationExitAction"},
    {TypedEvent::ApplicationUpdate, "ApplicationUpdateEvent", "UpdateStatusEvent"},
    {TypedEvent::MeetingMemberStatus, "MeetingMemberStatusEvent", "MeetingMemberStatusPayload"},
    {TypedEvent::DiscussionChunk, "DiscussionChunkEvent", "MessageChunkPayload"},
    {TypedEvent::DiscussionError, "DiscussionErrorEvent", "MessageErrorPayload"},
    {TypedEvent::DiscussionActivity, "DiscussionActivityEvent", "DiscussionActivity"},
    {TypedEvent::PermissionRequest, "PermissionRequestEvent", "PendingPermissionRequest"},
    {TypedEvent::PermissionResolution, "PermissionResolutionEvent", "PermissionResolution"},
    {TypedEvent::AgentQuestion, "AgentQuestionEvent", "PendingAgentQuestion"},
    {TypedEvent::AgentQuestionResolution, "AgentQuestionResolutionEvent", "AgentQuestionResolution"},
    {TypedEvent::PersistenceError, "PersistenceErrorEvent", "ActiveMeetingPersistenceError"},
    {TypedEvent::GrokDeviceLoginPrompt, "GrokDeviceLoginPromptEvent", "GrokDeviceLoginPromptEvent"},
}};

inline constexpr std::array<std::string_view, 4> kPlainEventNames = {
    "theme:changed",
    "settings:open",
    "check-for-updates",
    "workspace:find-open",
};

std::string_view event_name(TypedEvent event) noexcept;

// Not empty, and only ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name) noexcept;

// Emits events by name through one sink; copies share the sink.
class EventEmitter {
public:
    explicit EventEmitter(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

    core::Result<void, EventEmitError> emit(TypedEvent event, const nlohmann::ordered_json& payload) const;
    // A plain event of the shell, or any other name; an invalid name is refused undelivered.
    core::Result<void, EventEmitError> emit_named(std::string_view name, const nlohmann::ordered_json& payload) const;

private:
    core::Result<void, EventEmitError> deliver(std::string_view name, const nlohmann::ordered_json& payload) const;

    std::shared_ptr<EventSink> sink_;
};

// The payload of "grok-device-login-prompt-event".
struct GrokDeviceLoginPromptEvent {
    std::string verification_url;
    std::string user_code;

    bool operator==(const GrokDeviceLoginPromptEvent&) const = default;
};

// {"verificationUrl", "userCode"} in that order.
nlohmann::ordered_json to_json_value(const GrokDeviceLoginPromptEvent& event);

// The Grok sign-in prompt handler: emits each prompt; a failed emit is ignored.
void emit_grok_device_login_prompt(const EventEmitter& events, std::string verification_url, std::string user_code);

// The discussion emitters' rules for a failed emit: a chunk's failure is the error line
// "discussion:chunk:emit:failed" (and a done chunk that went out the debug line
// "discussion:chunk:done:emitted"); an activity's failure the error line
// "discussion:activity:emit:failed"; a reply failure's emit is ignored. `fields` are the lines'
// meta (a failure adds "error" to them).
void emit_discussion_chunk(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& chunk,
                           bool done, nlohmann::json fields = nlohmann::json::object());
// The same with the meta made only for a line that is written: most chunks write none.
void emit_discussion_chunk_event(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& chunk,
                                 bool done, const std::function<nlohmann::json()>& fields);
void emit_discussion_activity(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& activity,
                              nlohmann::json fields = nlohmann::json::object());
void emit_discussion_error(const EventEmitter& events, const nlohmann::ordered_json& error);

// "persistence-error-event" with the bare {"meetingId", "reason"} object; a failed emit is ignored.
void emit_persistence_error(const EventEmitter& events,
                            const meeting_transcript_persistence::ActiveMeetingPersistenceError& error);

}  // namespace talvaro::commands
