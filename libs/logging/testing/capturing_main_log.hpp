#pragma once

#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::logging {

struct CapturedLogEntry {
    LogLevel level = LogLevel::Debug;
    std::string message;
    nlohmann::json meta;  // always an object ({} when the caller gave no fields)
};

// A MainLog for tests: records every line in memory. Safe to use from any thread.
class CapturingMainLog final : public MainLog {
public:
    using Predicate = std::function<bool(const CapturedLogEntry&)>;

    void log(LogLevel level, std::string_view message, const nlohmann::json& meta) override;

    std::vector<CapturedLogEntry> entries() const;
    // Every entry with exactly this message, in logging order.
    std::vector<CapturedLogEntry> entries_with_message(std::string_view message) const;
    // The first entry with this message.
    std::optional<CapturedLogEntry> find(std::string_view message) const;
    std::optional<CapturedLogEntry> find_if(const Predicate& predicate) const;
    std::size_t count(std::string_view message) const;
    bool contains(std::string_view message) const { return find(message).has_value(); }

    // Waits until an entry with this message has been logged (or is already there); nullopt
    // when `timeout` passes first.
    std::optional<CapturedLogEntry> wait_for(std::string_view message, std::chrono::milliseconds timeout) const;
    std::optional<CapturedLogEntry> wait_for_if(const Predicate& predicate, std::chrono::milliseconds timeout) const;

    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CapturedLogEntry> entries_;
};

}  // namespace talvaro::logging
