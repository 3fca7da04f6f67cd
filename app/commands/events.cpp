/*
 * Sends events to the interface along one path: a typed event gets its name from a table, a free
 * name passes a character check, and both end in the emitter's private deliver, which asks the
 * shared sink. The free functions put a payload and a failure rule on top of that path. A chunk or
 * activity that does not go out leaves an error line in the log, while the other emitters discard
 * the result.
 */
#include "commands/events.hpp"

namespace talvaro::commands {

std::string_view event_name(TypedEvent event) noexcept
{
    // The enumerator's value is the index, so kTypedEventNames must keep the enum's order:
    // DiscussionChunk is 3 and gives "discussion-chunk-event". Two entries swapped would send
    // payloads under each other's names without any error.
    return kTypedEventNames[static_cast<std::size_t>(event)];
}

bool is_valid_event_name(std::string_view name) noexcept
{
    if (name.empty())
        return false;
    for (const char c : name) {
        // Plain range comparisons do not depend on the locale, and no byte of a non-ASCII
        // character falls in them. "theme:changed" passes, "theme changed" fails at the space.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_')
            return false;
    }
    return true;
}

core::Result<void, EventEmitError> EventEmitter::emit(TypedEvent event, const nlohmann::ordered_json& payload) const
{
    // The typed names are constants, each a valid name: nothing to check per event.
    return deliver(event_name(event), payload);
}

core::Result<void, EventEmitError> EventEmitter::emit_named(std::string_view name,
                                                            const nlohmann::ordered_json& payload) const
{
    if (!is_valid_event_name(name))
        return std::unexpected(EventEmitError{"invalid event name `" + std::string(name) + "`"});
    return deliver(name, payload);
}

core::Result<void, EventEmitError> EventEmitter::deliver(std::string_view name,
                                                         const nlohmann::ordered_json& payload) const
{
    // The constructor accepts a null sink, so an emitter without one answers each emit with this
    // failure instead of dereferencing the pointer.
    if (!sink_)
        return std::unexpected(EventEmitError{"no listener can be reached"});
    return sink_->deliver(name, payload);
}

nlohmann::ordered_json to_json_value(const GrokDeviceLoginPromptEvent& event)
{
    return nlohmann::ordered_json{{"verificationUrl", event.verification_url}, {"userCode", event.user_code}};
}

void emit_grok_device_login_prompt(const EventEmitter& events, std::string verification_url, std::string user_code)
{
    // The sign-in goes on whether or not the interface heard of the prompt.
    core::discard(
        events.emit(TypedEvent::GrokDeviceLoginPrompt,
                    to_json_value(GrokDeviceLoginPromptEvent{std::move(verification_url), std::move(user_code)})));
}

void emit_discussion_chunk(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& chunk,
                           bool done, nlohmann::json fields)
{
    // Moving `fields` out of the lambda works only because the callee calls it at most once: its
    // failure branch returns before the debug line is reached.
    emit_discussion_chunk_event(events, log, chunk, done, [&fields] { return std::move(fields); });
}

void emit_discussion_chunk_event(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& chunk,
                                 bool done, const std::function<nlohmann::json()>& fields)
{
    auto emitted = events.emit(TypedEvent::DiscussionChunk, chunk);
    if (!emitted) {
        auto meta = fields();
        // The meta has to be an object, or null, which this assignment turns into one; indexing
        // any other JSON value by key throws. An "error" key supplied by the caller is
        // overwritten.
        meta["error"] = emitted.error().display();
        log.error("discussion:chunk:emit:failed", meta);
        return;
    }
    if (done)
        log.debug("discussion:chunk:done:emitted", fields());
}

void emit_discussion_activity(const EventEmitter& events, logging::MainLog& log, const nlohmann::ordered_json& activity,
                              nlohmann::json fields)
{
    auto emitted = events.emit(TypedEvent::DiscussionActivity, activity);
    if (!emitted) {
        fields["error"] = emitted.error().display();
        log.error("discussion:activity:emit:failed", fields);
    }
}

void emit_discussion_error(const EventEmitter& events, const nlohmann::ordered_json& error)
{
    // The failure is in the member's transcript already; a missed event needs no second report.
    core::discard(events.emit(TypedEvent::DiscussionError, error));
}

void emit_persistence_error(const EventEmitter& events,
                            const meeting_transcript_persistence::ActiveMeetingPersistenceError& error)
{
    nlohmann::ordered_json payload;
    to_json(payload, error);
    // Saving goes on regardless; the saving state can still be asked for.
    core::discard(events.emit(TypedEvent::PersistenceError, payload));
}

}  // namespace talvaro::commands
