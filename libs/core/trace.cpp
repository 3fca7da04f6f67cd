/*
 * Turns trace calls into self-contained events and hands a copy to each attached recorder.
 * Trace::emit copies the borrowed field values into text, then walks the shared registry under its
 * lock and calls record on each recorder. A recorder's constructor and destructor edit that same
 * registry and keep the atomic counter that enabled() reads in step with it. The query methods
 * copy events out under the recorder's own mutex, so results stay valid after clear() or further
 * recording.
 */
#include "core/trace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::core {

namespace {

// Lock order: registry, then a recorder's own mutex. Detaching takes the registry lock, so an
// event is never delivered to a recorder being destroyed.
struct Registry {
    std::mutex mutex;
    std::vector<TraceRecorder*> recorders;
};

Registry& registry()
{
    // Built on first use, so a recorder with static storage in another file can attach during
    // start-up, and the registry then outlives it.
    static Registry instance;
    return instance;
}

RecordedTraceField record_field(const TraceField& field)
{
    RecordedTraceField out{std::string(field.key), field.value.kind(), {}};
    const TraceValue& v = field.value;
    switch (v.kind()) {
    case TraceValue::Kind::Null: out.text = "null"; break;
    case TraceValue::Kind::Bool: out.text = v.as_bool() ? "true" : "false"; break;
    case TraceValue::Kind::Int: out.text = std::to_string(v.as_int()); break;
    case TraceValue::Kind::Uint: out.text = std::to_string(v.as_uint()); break;
    // The JSON writer gives 1.0 as "1.0" and turns NaN and infinities, which JSON cannot express,
    // into "null".
    case TraceValue::Kind::Double: out.text = nlohmann::json(v.as_double()).dump(); break;
    case TraceValue::Kind::Text: out.text = std::string(v.as_text()); break;
    case TraceValue::Kind::Json:
        // The cast must match the kind, because as_json() returns an untyped pointer. With the
        // replace handler, invalid UTF-8 becomes U+FFFD; a throw here would lose the whole event
        // in emit.
        out.text = static_cast<const nlohmann::json*>(v.as_json())
                       ->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    case TraceValue::Kind::OrderedJson:
        out.text = static_cast<const nlohmann::ordered_json*>(v.as_json())
                       ->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        break;
    }
    return out;
}

}  // namespace

std::atomic<int> Trace::recorders_attached_{0};

std::string_view to_string(TraceLevel level) noexcept
{
    switch (level) {
    case TraceLevel::Trace: return "trace";
    case TraceLevel::Debug: return "debug";
    case TraceLevel::Info: return "info";
    case TraceLevel::Warn: return "warn";
    case TraceLevel::Error: return "error";
    }
    return "unknown";
}

void Trace::emit(TraceLevel level, std::string_view name, std::span<const TraceField> fields)
{
    try {
        TraceEvent event{level, std::string(name), {}};
        event.fields.reserve(fields.size());
        for (const auto& field : fields)
            event.fields.push_back(record_field(field));
        auto& reg = registry();
        // Fields are already converted, so formatting never holds this lock. The list may have
        // become empty since enabled() was checked, in which case nothing is delivered.
        std::lock_guard lock(reg.mutex);
        for (TraceRecorder* recorder : reg.recorders)
            recorder->record(event);
    } catch (...) {
        // Tracing never fails its caller.
    }
}

// With duplicate keys the first field wins. The pointer refers into this event's own vector and
// dies with it.
const RecordedTraceField* TraceEvent::find(std::string_view key) const noexcept
{
    for (const auto& field : fields) {
        if (field.key == key)
            return &field;
    }
    return nullptr;
}

std::optional<std::string> TraceEvent::text(std::string_view key) const
{
    const auto* field = find(key);
    if (!field)
        return std::nullopt;
    return field->text;
}

nlohmann::json TraceEvent::json(std::string_view key) const
{
    const auto* field = find(key);
    if (!field)
        return nullptr;
    // Text is returned unparsed, so the string "12" stays a string while the integer 12 comes back
    // as a number.
    if (field->kind == TraceValue::Kind::Text)
        return field->text;
    // With exceptions off, text that does not parse yields a discarded value instead of a throw.
    return nlohmann::json::parse(field->text, nullptr, false);
}

std::vector<std::string> TraceEvent::keys() const
{
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const auto& field : fields)
        out.push_back(field.key);
    return out;
}

TraceRecorder::TraceRecorder()
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.recorders.push_back(this);
    // Relaxed order is enough, because the counter is only a hint to skip work; the list itself is
    // read under the mutex.
    Trace::recorders_attached_.fetch_add(1, std::memory_order_relaxed);
}

TraceRecorder::~TraceRecorder()
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.recorders.erase(std::remove(reg.recorders.begin(), reg.recorders.end(), this), reg.recorders.end());
    Trace::recorders_attached_.fetch_sub(1, std::memory_order_relaxed);
}

void TraceRecorder::record(TraceEvent event)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Notifying after the unlock lets a woken waiter take the mutex at once. emit still holds the
    // registry lock, so the destructor cannot get past its own lock meanwhile.
    cv_.notify_all();
}

std::vector<TraceEvent> TraceRecorder::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TraceEvent> TraceRecorder::events_named(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    std::vector<TraceEvent> out;
    for (const auto& event : events_) {
        if (event.name == name)
            out.push_back(event);
    }
    return out;
}

std::optional<TraceEvent> TraceRecorder::first(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
        if (event.name == name)
            return event;
    }
    return std::nullopt;
}

std::size_t TraceRecorder::count(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const TraceEvent& e) { return e.name == name; }));
}

void TraceRecorder::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::optional<TraceEvent> TraceRecorder::wait_for(std::string_view name, std::chrono::milliseconds timeout) const
{
    // A fixed steady-clock deadline keeps wake-ups for other event names, and wall clock changes,
    // from stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::optional<TraceEvent> found;
    // The predicate runs before any waiting, so a zero timeout is a plain check. It rescans from
    // the start, since clear() may have run, and copies the match while the lock is held.
    cv_.wait_until(lock, deadline, [&] {
        for (const auto& event : events_) {
            if (event.name == name) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace talvaro::core
