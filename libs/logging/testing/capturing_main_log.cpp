/*
 * Keeps logged lines in a vector and answers queries on it under one mutex. log() appends and then
 * wakes the waiters, which scan the vector again. find and wait_for wrap their predicate forms,
 * and entries are handed out as copies, so they stay valid after later logging or clear().
 */
#include "logging/testing/capturing_main_log.hpp"

#include <algorithm>

namespace talvaro::logging {

void CapturingMainLog::log(LogLevel level, std::string_view message, const nlohmann::json& meta)
{
    // Built before locking, so copying the JSON doesn't hold up other threads.
    CapturedLogEntry entry{level, std::string(message), meta.is_null() ? nlohmann::json::object() : meta};
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Waiters may be looking for different entries, so all of them wake to test their own
    // predicate.
    changed_.notify_all();
}

std::vector<CapturedLogEntry> CapturingMainLog::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<CapturedLogEntry> CapturingMainLog::entries_with_message(std::string_view message) const
{
    std::lock_guard lock(mutex_);
    std::vector<CapturedLogEntry> found;
    for (const auto& entry : entries_)
        if (entry.message == message)
            found.push_back(entry);
    return found;
}

std::optional<CapturedLogEntry> CapturingMainLog::find(std::string_view message) const
{
    return find_if([message](const CapturedLogEntry& entry) { return entry.message == message; });
}

std::optional<CapturedLogEntry> CapturingMainLog::find_if(const Predicate& predicate) const
{
    std::lock_guard lock(mutex_);
    // The predicate runs with the mutex held, so it must not call back into this log: the mutex
    // isn't recursive.
    const auto it = std::find_if(entries_.begin(), entries_.end(), predicate);
    if (it == entries_.end())
        return std::nullopt;
    return *it;
}

std::size_t CapturingMainLog::count(std::string_view message) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [message](const CapturedLogEntry& entry) { return entry.message == message; }));
}

std::optional<CapturedLogEntry> CapturingMainLog::wait_for(std::string_view message,
                                                           std::chrono::milliseconds timeout) const
{
    return wait_for_if([message](const CapturedLogEntry& entry) { return entry.message == message; }, timeout);
}

std::optional<CapturedLogEntry> CapturingMainLog::wait_for_if(const Predicate& predicate,
                                                              std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    std::optional<CapturedLogEntry> found;
    // The predicate runs under the lock; it is the test's own and only inspects the entry.
    changed_.wait_for(lock, timeout, [&] {
        // Each check starts from the oldest entry, so one logged before the wait began is found at
        // once.
        const auto it = std::find_if(entries_.begin(), entries_.end(), predicate);
        if (it == entries_.end())
            return false;
        found = *it;
        return true;
    });
    return found;
}

void CapturingMainLog::clear()
{
    std::lock_guard lock(mutex_);
    // A waiter that had not yet scanned a cleared entry goes on waiting.
    entries_.clear();
}

}  // namespace talvaro::logging
