/*
 * Keeps one record per observed session, from the moment start() hands out a PromptObservation
 * until that observation is destroyed and removes it. Updates come in through receive(), which
 * counts them and tracks open tool calls; from a record's second update on, the time is only
 * marked as due and is written by end_of_batch(). A mutex guards the records, and two atomics let
 * receive() and end_of_batch() return without taking it when there is nothing to do.
 */
#include "agent_client/acp/json_rpc/detail/prompt_diagnostics.hpp"

#include "core/json.hpp"

#include <utility>

namespace talvaro::agent_client {

namespace {

// Returns views of string literals, which live as long as the program, so a record can keep the
// view without owning the text.
std::string_view normalised_kind(SessionUpdateKind kind)
{
    switch (kind) {
    case SessionUpdateKind::AgentMessageChunk: return "agent_message_chunk";
    case SessionUpdateKind::AgentThoughtChunk: return "agent_thought_chunk";
    case SessionUpdateKind::ToolCall: return "tool_call";
    case SessionUpdateKind::ToolCallUpdate: return "tool_call_update";
    case SessionUpdateKind::Plan: return "plan";
    case SessionUpdateKind::Absent:
    case SessionUpdateKind::Other: break;
    }
    return "other";
}

std::optional<std::uint64_t> unix_ms_now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch would become a huge number in the unsigned cast; the time is
    // left out instead and shows as null in metadata().
    if (since.count() < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

PromptObservation::PromptObservation(std::string session_id, std::shared_ptr<PromptDiagnostics> diagnostics)
    : session_id_(std::move(session_id)), diagnostics_(std::move(diagnostics))
{
}

PromptObservation::~PromptObservation()
{
    // A moved-from observation holds a null pointer, so only the one that took over removes the
    // record.
    if (diagnostics_)
        diagnostics_->remove(session_id_);
}

nlohmann::json PromptObservation::metadata() const
{
    return diagnostics_ ? diagnostics_->metadata(session_id_) : nlohmann::json::object();
}

std::shared_ptr<PromptDiagnostics> PromptDiagnostics::create()
{
    // The constructor is private and so out of reach of std::make_shared; start() needs a
    // shared_ptr owner for shared_from_this().
    return std::shared_ptr<PromptDiagnostics>(new PromptDiagnostics());
}

PromptObservation PromptDiagnostics::start(std::string session_id)
{
    {
        std::lock_guard lock(mutex_);
        records_.insert_or_assign(session_id, PromptUpdateRecord{});
        count_.store(records_.size(), std::memory_order_release);
    }
    return PromptObservation(std::move(session_id), shared_from_this());
}

void PromptDiagnostics::receive(const nlohmann::json& params)
{
    // Checked before the params are read into a SessionUpdate, which saves that work while no
    // prompt runs.
    if (count_.load(std::memory_order_acquire) == 0)
        return;
    receive(SessionUpdate::read(params));
    end_of_batch();
}

void PromptDiagnostics::end_of_batch()
{
    // The flag is cleared before the records are scanned, so an update that arrives after the scan
    // sets it again for the next batch.
    if (!stamps_due_.exchange(false, std::memory_order_relaxed))
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto unix_ms = unix_ms_now();
    std::lock_guard lock(mutex_);
    for (auto& [session, record] : records_) {
        if (!std::exchange(record.stamp_due, false))
            continue;
        record.last_update_at = now;
        record.last_update_at_unix_ms = unix_ms;
    }
}

void PromptDiagnostics::receive(const SessionUpdate& update_params)
{
    if (count_.load(std::memory_order_acquire) == 0 || !update_params.session_id)
        return;
    const nlohmann::json& update = update_params.update;
    const std::string_view kind = normalised_kind(update_params.kind);

    std::lock_guard lock(mutex_);
    auto it = records_.find(*update_params.session_id);
    if (it == records_.end())
        return;
    auto& record = it->second;
    record.update_count += 1;
    if (record.last_update_at) {
        record.stamp_due = true;
        stamps_due_.store(true, std::memory_order_relaxed);
    } else {
        record.last_update_at = std::chrono::steady_clock::now();
        record.last_update_at_unix_ms = unix_ms_now();
    }
    record.last_update_type = kind;
    if (kind != "tool_call" && kind != "tool_call_update")
        return;
    auto tool = core::get_string(update, "toolCallId");
    if (!tool)
        return;
    const auto status = core::get_string(update, "status");
    const auto pending = record.pending_tools.find(*tool);
    // For example, a tool_call for "t1" without a status adds it, an "in_progress" update leaves
    // the single entry, and "completed" erases it. A tool_call_update without a status adds
    // nothing.
    if (status && (*status == "failed" || *status == "completed")) {
        if (pending != record.pending_tools.end())
            record.pending_tools.erase(pending);
    } else if (pending == record.pending_tools.end() &&
               ((status && (*status == "pending" || *status == "in_progress")) || kind == "tool_call")) {
        record.pending_tools.emplace(*tool);
    }
}

nlohmann::json PromptDiagnostics::metadata(const std::string& session_id) const
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(session_id);
    if (it == records_.end())
        return nlohmann::json::object();
    const auto& record = it->second;
    nlohmann::json out = nlohmann::json::object();
    // The age comes from the steady clock, so setting the wall clock does not disturb it. Inside a
    // batch it still counts from the previous stamp, although updateCount has already risen.
    if (record.last_update_at)
        out["lastUpdateAgeMs"] =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - *record.last_update_at)
                                           .count());
    else
        out["lastUpdateAgeMs"] = nullptr;
    out["lastUpdateAtUnixMs"] =
        record.last_update_at_unix_ms ? nlohmann::json(*record.last_update_at_unix_ms) : nullptr;
    out["lastUpdateType"] = record.last_update_type ? nlohmann::json(*record.last_update_type) : nullptr;
    out["pendingToolCount"] = record.pending_tools.size();
    out["updateCount"] = record.update_count;
    return out;
}

void PromptDiagnostics::remove(const std::string& session_id)
{
    std::lock_guard lock(mutex_);
    records_.erase(session_id);
    count_.store(records_.size(), std::memory_order_release);
}

}  // namespace talvaro::agent_client
