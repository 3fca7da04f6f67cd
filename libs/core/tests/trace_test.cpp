#include "core/trace.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::core::trace_tests {
namespace {

using namespace std::chrono_literals;

std::string temporary_text()
{
    return std::string("built at the call site, gone after it");
}

TEST(TraceFacility, DiscardsWithoutARecorder)
{
    EXPECT_FALSE(Trace::enabled());
    Trace::warn("nobody:listens", {{"k", 1}});
    TraceRecorder recorder;
    EXPECT_TRUE(Trace::enabled());
    EXPECT_TRUE(recorder.events().empty());  // the earlier event was not kept anywhere
}

TEST(TraceFacility, RecordsLevelNameAndFieldsInOrder)
{
    TraceRecorder recorder;
    Trace trace;
    trace.event("acp:session:new:ok", {{"session_id", temporary_text()}, {"elapsed_ms", 12}});
    Trace::warn("acp:session:mode:fail", {{"subsystem", "acp"}, {"error", std::string_view("nope")}});
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, TraceLevel::Info);
    EXPECT_EQ(events[0].name, "acp:session:new:ok");
    EXPECT_EQ(events[0].keys(), (std::vector<std::string>{"session_id", "elapsed_ms"}));
    EXPECT_EQ(events[0].text("session_id"), temporary_text());
    EXPECT_EQ(events[0].json("elapsed_ms"), 12);
    EXPECT_EQ(events[1].level, TraceLevel::Warn);
    EXPECT_EQ(events[1].text("error"), "nope");
    EXPECT_FALSE(events[1].has("session_id"));
    EXPECT_EQ(events[1].text("session_id"), std::nullopt);
    EXPECT_TRUE(events[1].json("session_id").is_null());
}

TEST(TraceFacility, FieldValueKinds)
{
    const nlohmann::json object = {{"b", 1}, {"a", 2}};
    nlohmann::ordered_json ordered;
    ordered["z"] = 1;
    ordered["a"] = 2;
    const std::string owned = "owned";
    struct Case {
        const char* name;
        TraceValue value;
        TraceValue::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"null", nullptr, TraceValue::Kind::Null, "null"},
        {"true", true, TraceValue::Kind::Bool, "true"},
        {"negative", -5, TraceValue::Kind::Int, "-5"},
        {"int64", std::int64_t{-9007199254740993}, TraceValue::Kind::Int, "-9007199254740993"},
        {"unsigned", std::uint64_t{18446744073709551615u}, TraceValue::Kind::Uint, "18446744073709551615"},
        {"size", std::size_t{3}, TraceValue::Kind::Uint, "3"},
        {"double", 1.5, TraceValue::Kind::Double, "1.5"},
        {"literal", "text", TraceValue::Kind::Text, "text"},
        {"string", owned, TraceValue::Kind::Text, "owned"},
        {"json", object, TraceValue::Kind::Json, R"({"a":2,"b":1})"},
        {"ordered json", ordered, TraceValue::Kind::OrderedJson, R"({"z":1,"a":2})"},
    };
    TraceRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Trace::debug("kinds", {{"v", c.value}});
        auto event = recorder.events().back();
        ASSERT_EQ(event.fields.size(), 1u);
        EXPECT_EQ(event.fields[0].kind, c.kind);
        EXPECT_EQ(event.fields[0].text, c.text);
    }
    // JSON read-back of a text field keeps it a string even when it looks like JSON.
    Trace::info("look-alike", {{"v", "42"}});
    EXPECT_EQ(recorder.first("look-alike")->json("v"), "42");
}

TEST(TraceFacility, LevelsTable)
{
    TraceRecorder recorder;
    Trace::trace("e");
    Trace::debug("e");
    Trace::info("e");
    Trace::warn("e");
    Trace::error("e");
    Trace::event(TraceLevel::Error, "e", std::span<const TraceField>{});
    const TraceLevel expected[] = {TraceLevel::Trace, TraceLevel::Debug, TraceLevel::Info,
                                   TraceLevel::Warn,  TraceLevel::Error, TraceLevel::Error};
    const auto events = recorder.events_named("e");
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].level, expected[i]);
    EXPECT_EQ(to_string(TraceLevel::Warn), "warn");
}

TEST(TraceRecorderUse, FindCountClear)
{
    TraceRecorder recorder;
    Trace::info("a", {{"n", 1}});
    Trace::info("b");
    Trace::info("a", {{"n", 2}});
    EXPECT_EQ(recorder.count("a"), 2u);
    EXPECT_EQ(recorder.count("c"), 0u);
    EXPECT_EQ(recorder.first("a")->json("n"), 1);
    EXPECT_EQ(recorder.first("c"), std::nullopt);
    recorder.clear();
    EXPECT_TRUE(recorder.events().empty());
}

TEST(TraceRecorderUse, SeveralRecordersAndDetach)
{
    TraceRecorder outer;
    {
        TraceRecorder inner;
        Trace::info("both");
        EXPECT_EQ(inner.count("both"), 1u);
    }
    Trace::info("outer only");
    EXPECT_EQ(outer.count("both"), 1u);
    EXPECT_EQ(outer.count("outer only"), 1u);
}

TEST(TraceRecorderUse, WaitForAnEventFromAnotherThread)
{
    TraceRecorder recorder;
    EXPECT_EQ(recorder.wait_for("late", 10ms), std::nullopt);
    std::jthread emitter([] {
        std::this_thread::sleep_for(5ms);
        Trace::info("late", {{"from", "thread"}});
    });
    auto event = recorder.wait_for("late", test_support::kMustHappen);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text("from"), "thread");
}

// Emitters on several threads while recorders attach and detach: every event emitted while a
// recorder is attached reaches it whole.
TEST(TraceStress, ConcurrentEmittersAndRecorders)
{
    TraceRecorder steady;
    std::atomic<bool> done{false};
    std::vector<std::jthread> emitters;
    for (int t = 0; t < 4; ++t) {
        emitters.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                Trace::info("tick", {{"thread", t}, {"i", i}, {"text", std::to_string(i)}});
        });
    }
    std::jthread churn([&] {
        while (!done) {
            TraceRecorder transient;
            std::this_thread::yield();
        }
    });
    emitters.clear();
    done = true;
    churn.join();
    const auto events = steady.events_named("tick");
    ASSERT_EQ(events.size(), 2000u);
    for (const auto& event : events) {
        ASSERT_EQ(event.fields.size(), 3u);
        EXPECT_EQ(event.json("i").dump(), *event.text("text"));
    }
}

}  // namespace
}  // namespace talvaro::core::trace_tests
