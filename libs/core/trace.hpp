#pragma once

// Structured diagnostic events (level, event name, ordered named fields). Nothing is kept
// unless a TraceRecorder is attached (tests do that); without one an event costs one atomic
// load. Fields are views: strings and JSON values are only copied when a recorder is attached.
// Arguments are still evaluated at the call site; guard costly ones with Trace::enabled().

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace talvaro::core {

enum class TraceLevel { Trace, Debug, Info, Warn, Error };

std::string_view to_string(TraceLevel level) noexcept;

namespace detail {
template <class T>
concept TraceJson = std::same_as<std::remove_cvref_t<T>, nlohmann::json> ||
    std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json>;
}

// A non-owning field value; valid for the duration of the trace call that receives it.
class TraceValue {
public:
    enum class Kind { Null, Bool, Int, Uint, Double, Text, Json, OrderedJson };

    TraceValue(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    template <class B>
    requires std::same_as<B, bool> TraceValue(B value)
    noexcept : kind_(Kind::Bool), bool_(value) {}
    template <std::signed_integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) TraceValue(I value)
    noexcept : kind_(Kind::Int), int_(value) {}
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool> && !std::same_as<U, char>) TraceValue(U value)
    noexcept : kind_(Kind::Uint), uint_(value) {}
    template <std::floating_point F>
    TraceValue(F value) noexcept : kind_(Kind::Double), double_(value)
    {
    }
    template <class S>
    requires(!detail::TraceJson<S> && std::convertible_to<const S&, std::string_view>) TraceValue(const S& text)
    noexcept : kind_(Kind::Text), text_(std::string_view(text)) {}
    template <detail::TraceJson J>
    TraceValue(const J& json) noexcept
        : kind_(std::same_as<J, nlohmann::json> ? Kind::Json : Kind::OrderedJson), json_(&json)
    {
    }

    Kind kind() const noexcept { return kind_; }
    bool as_bool() const noexcept { return bool_; }
    std::int64_t as_int() const noexcept { return int_; }
    std::uint64_t as_uint() const noexcept { return uint_; }
    double as_double() const noexcept { return double_; }
    std::string_view as_text() const noexcept { return text_; }
    // The JSON value (Kind::Json or Kind::OrderedJson); cast to the matching type.
    const void* as_json() const noexcept { return json_; }

private:
    Kind kind_;
    union {
        bool bool_;
        std::int64_t int_;
        std::uint64_t uint_;
        double double_;
        std::string_view text_;
        const void* json_;
    };
};

struct TraceField {
    std::string_view key;
    TraceValue value;
};

// The emitting side. All members are static; an instance (`Trace trace_;`) reads well as a
// member of the type that traces.
class Trace {
public:
    static bool enabled() noexcept { return recorders_attached_.load(std::memory_order_relaxed) != 0; }

    static void event(TraceLevel level, std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        if (enabled())
            emit(level, name, std::span<const TraceField>(fields.begin(), fields.size()));
    }
    static void event(TraceLevel level, std::string_view name, std::span<const TraceField> fields)
    {
        if (enabled())
            emit(level, name, fields);
    }
    // Info level.
    static void event(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Info, name, fields);
    }
    static void trace(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Trace, name, fields);
    }
    static void debug(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Debug, name, fields);
    }
    static void info(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Info, name, fields);
    }
    static void warn(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Warn, name, fields);
    }
    static void error(std::string_view name, std::initializer_list<TraceField> fields = {})
    {
        event(TraceLevel::Error, name, fields);
    }

private:
    friend class TraceRecorder;
    static void emit(TraceLevel level, std::string_view name, std::span<const TraceField> fields);
    static std::atomic<int> recorders_attached_;
};

// A recorded field: `text` is the string itself for text values and compact JSON otherwise.
struct RecordedTraceField {
    std::string key;
    TraceValue::Kind kind;
    std::string text;
};

struct TraceEvent {
    TraceLevel level;
    std::string name;
    std::vector<RecordedTraceField> fields;

    bool has(std::string_view key) const noexcept { return find(key) != nullptr; }
    const RecordedTraceField* find(std::string_view key) const noexcept;
    // The field's text (see RecordedTraceField), or nullopt when absent.
    std::optional<std::string> text(std::string_view key) const;
    // The field as JSON (null when absent). Needs <nlohmann/json.hpp> at the call site.
    nlohmann::json json(std::string_view key) const;
    // Field names in emitted order.
    std::vector<std::string> keys() const;
};

// Records every event emitted, from any thread, while it lives. Several may be attached.
class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<TraceEvent> events() const;
    std::vector<TraceEvent> events_named(std::string_view name) const;
    std::optional<TraceEvent> first(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    void clear();

    // Waits until an event of that name has been recorded (counting ones already there).
    std::optional<TraceEvent> wait_for(std::string_view name, std::chrono::milliseconds timeout) const;

private:
    friend class Trace;
    void record(TraceEvent event);

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<TraceEvent> events_;
};

}  // namespace talvaro::core
