#pragma once

// An event sink that records what is emitted, and can be told to refuse deliveries.

#include "commands/events.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace talvaro::commands::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingEventSink final : public EventSink {
public:
    core::Result<void, EventEmitError> deliver(std::string_view name, const nlohmann::ordered_json& payload) override;

    // While set, every delivery fails (and is recorded as refused, not as delivered).
    void set_failing(bool failing) { failing_ = failing; }

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events_named(std::string_view name) const;
    std::size_t refused() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::size_t refused_ = 0;
    std::atomic<bool> failing_ = false;
};

}  // namespace talvaro::commands::testing
