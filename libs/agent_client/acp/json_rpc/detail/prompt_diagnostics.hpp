#pragma once

// A small per-session record of the "session/update" traffic of a running prompt, written into
// the prompt-response log entries so a hung prompt can be told from a busy one.

#include "agent_client/acp/detail/session_update.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvaro::agent_client {

struct PromptUpdateRecord {
    std::uint64_t update_count = 0;
    std::optional<std::string_view> last_update_type;  // one of the fixed kind names
    std::optional<std::uint64_t> last_update_at_unix_ms;
    std::optional<std::chrono::steady_clock::time_point> last_update_at;
    std::set<std::string, std::less<>> pending_tools;
};

class PromptDiagnostics;

// Owns the record of its session while the prompt runs; dropping it removes the record.
class PromptObservation {
public:
    PromptObservation(std::string session_id, std::shared_ptr<PromptDiagnostics> diagnostics);
    PromptObservation(PromptObservation&&) noexcept = default;
    PromptObservation& operator=(PromptObservation&&) = delete;
    ~PromptObservation();

    const std::string& session_id() const noexcept { return session_id_; }
    // {"lastUpdateAgeMs","lastUpdateAtUnixMs","lastUpdateType","pendingToolCount","updateCount"},
    // or {} once the record is gone.
    nlohmann::json metadata() const;

private:
    std::string session_id_;
    std::shared_ptr<PromptDiagnostics> diagnostics_;
};

class PromptDiagnostics : public std::enable_shared_from_this<PromptDiagnostics> {
public:
    static std::shared_ptr<PromptDiagnostics> create();

    // A fresh record for the session, replacing one already there.
    PromptObservation start(std::string session_id);
    // Counts one "session/update" (its params) for a session under observation.
    void receive(const nlohmann::json& params);
    void receive(const SessionUpdate& update);

    nlohmann::json metadata(const std::string& session_id) const;
    void remove(const std::string& session_id);

private:
    PromptDiagnostics() = default;

    // Looked up by the update's own session id text, without a copy of it.
    struct SessionHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, PromptUpdateRecord, SessionHash, std::equal_to<>> records_;
    std::atomic<std::size_t> count_{0};  // lets receive skip the lock while no prompt runs
};

}  // namespace talvaro::agent_client
