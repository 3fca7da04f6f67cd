#pragma once

// A small per-session record of the "session/update" traffic of a running prompt, written into
// the prompt-response log entries so a hung prompt can be told from a busy one.

#include "agent_client/acp/detail/session_update.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

struct PromptUpdateRecord {
    std::uint64_t update_count = 0;
    std::optional<std::string_view> last_update_type;  // one of the fixed kind names
    std::optional<std::uint64_t> last_update_at_unix_ms;
    std::optional<std::chrono::steady_clock::time_point> last_update_at;
    std::set<std::string, std::less<>> pending_tools;
    bool stamp_due = false;  // updated in the batch being routed; stamped at its end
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
    // The router's form: the update's time is taken at end_of_batch(), once for the batch (the
    // first update of a prompt is stamped at once, so a counted update always has a time).
    void receive(const SessionUpdate& update);
    void end_of_batch();

    nlohmann::json metadata(const std::string& session_id) const;
    void remove(const std::string& session_id);

private:
    PromptDiagnostics() = default;

    mutable std::mutex mutex_;
    // Looked up by the update's own session id text, without a copy of it; a connection has a
    // session or two, for which a compare or two beats hashing the id.
    std::map<std::string, PromptUpdateRecord, std::less<>> records_;
    std::atomic<std::size_t> count_{0};  // lets receive skip the lock while no prompt runs
    std::atomic<bool> stamps_due_{false};  // lets end_of_batch skip the lock
};

}  // namespace talvaro::agent_client
