/*
 * Keeps deliveries in memory under one mutex so that tests can inspect them while other threads
 * emit. A delivery ends up either in the event list or in the refusal count, depending on the
 * failing switch.
 */
#include "commands/testing/recording_event_sink.hpp"

namespace talvaro::commands::testing {

core::Result<void, EventEmitError> RecordingEventSink::deliver(std::string_view name,
                                                               const nlohmann::ordered_json& payload)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        ++refused_;
        return std::unexpected(EventEmitError{"the window is gone"});
    }
    events_.push_back({std::string(name), payload});
    return {};
}

// Returns a copy, so the caller can walk it without the lock while deliveries continue.
std::vector<RecordedEvent> RecordingEventSink::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingEventSink::events_named(std::string_view name) const
{
    // Filters under its own lock; calling events() from here would lock the non-recursive mutex
    // twice.
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& event : events_)
        if (event.name == name)
            out.push_back(event);
    return out;
}

std::size_t RecordingEventSink::refused() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

}  // namespace talvaro::commands::testing
