/*
 * Checks the tracing of raw ACP frames: a comma-separated flag decides which connection labels are
 * logged, frames are parsed for method and id, and long text is cut. The last two tests run the
 * whole path through AcpFrameLog and read the emitted events back from a TraceRecorder, which is
 * created before anything is logged.
 */
#include "agent_client/acp/detail/acp_frame_log.hpp"
#include "core/trace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace talvaro::agent_client {
namespace {

struct FilterCase {
    std::optional<std::string> value;
    std::string_view label;
    bool selected;
};

TEST(FrameLogFilter, SelectsByToken)
{
    // Tokens are trimmed and compared without regard to case, so " Claude , GROK " selects
    // "claude-code/acp" and "grok-build/acp". Matching is not by prefix: "codex" leaves out
    // "codex-cli/acp", and "grok" leaves out "grok/acp". One "all" among other tokens selects any
    // label, while unset, empty, comma-only and invalid UTF-8 values select nothing.
    const FilterCase cases[] = {
        {std::nullopt, "claude-code/acp", false},
        {"", "claude-code/acp", false},
        {" Claude , GROK ", "claude-code/acp", true},
        {" Claude , GROK ", "grok-build/acp", true},
        {" Claude , GROK ", "codex/acp", false},
        {"codex", "codex/acp", true},
        {"codex", "codex-cli/acp", false},
        {"codex", "Codex/ACP", true},
        {"grok", "grok/acp", false},
        {"claude", "claude/acp", false},
        {"nothing,all", "anything/acp", true},
        {",,", "codex/acp", false},
        {"cod\xff", "codex/acp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>") + " / " + std::string(c.label));
        EXPECT_EQ(should_log_acp_frame(c.label, c.value), c.selected);
    }
}

// The limit is 8000 characters. The two-byte character repeated 8000 times is 16000 bytes and
// still passes whole; one more character brings the marker, which is added on top of the 8000
// kept.
TEST(FrameLogTruncation, CountsCharactersNotBytes)
{
    EXPECT_EQ(truncate_frame(std::string(8000, 'a')), std::string(8000, 'a'));
    EXPECT_EQ(truncate_frame(std::string(8001, 'a')), std::string(8000, 'a') + "\xE2\x80\xA6[truncated]");
    std::string wide;
    for (int i = 0; i < 8000; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(truncate_frame(wide), wide);
    EXPECT_EQ(truncate_frame(wide + "x"), wide + "\xE2\x80\xA6[truncated]");
}

TEST(FrameParsing, ReadsMethodAndId)
{
    struct Case {
        std::string_view raw;
        std::optional<std::string> method;
        std::optional<std::string> id;
    };
    // A numeric id is returned as text, 12 becoming "12". An id or method of an unsupported type,
    // or input that is not JSON, gives nullopt instead of an error.
    const Case cases[] = {
        {R"({"id":12,"method":"initialize"})", "initialize", "12"},
        {R"({"id":"abc"})", std::nullopt, "abc"},
        {R"({"id":{"x":1},"method":5})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto frame = parse_frame(c.raw);
        EXPECT_EQ(frame.method, c.method);
        EXPECT_EQ(frame.id, c.id);
    }
}

TEST(FrameLog, EmitsFramesOnlyForSelectedLabels)
{
    core::TraceRecorder recorder;
    std::optional<std::string> flag = "codex";
    // The lambda captures flag by reference, so the reassignment below reaches the log. The third
    // frame is dropped, which shows that the flag is not fixed at construction.
    AcpFrameLog log("codex/acp", [&](std::string_view) { return flag; });
    log.log(FrameDirection::In, std::string_view(R"({"id":3,"method":"x"})"));
    log.log(FrameDirection::Out, nlohmann::json{{"id", 4}});
    flag = "claude";
    log.log(FrameDirection::In, std::string_view("{}"));

    const auto frames = recorder.events_named("acp:frame");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text("direction"), "in");
    EXPECT_EQ(frames[0].text("diagnostic_name"), "codex/acp");
    EXPECT_EQ(frames[0].text("subsystem"), "acp");
    EXPECT_EQ(frames[0].text("method"), "x");
    EXPECT_EQ(frames[0].text("id"), "3");
    EXPECT_EQ(frames[0].text("raw"), R"({"id":3,"method":"x"})");
    EXPECT_EQ(frames[1].text("direction"), "out");
    EXPECT_EQ(frames[1].text("raw"), R"({"id":4})");
}

// The config event is emitted even when logging is off. An unset flag leaves the "flag" field out
// altogether, so it can be told apart from an empty one.
TEST(FrameLog, ConfigEventTellsFlagAndDecision)
{
    core::TraceRecorder recorder;
    AcpFrameLog("grok-build/acp", [](std::string_view) { return std::optional<std::string>("grok"); }).emit_config();
    AcpFrameLog("codex/acp", [](std::string_view) { return std::optional<std::string>(); }).emit_config();
    const auto events = recorder.events_named("acp:frame:config");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text("flag"), "grok");
    EXPECT_EQ(events[0].json("enabled"), true);
    EXPECT_FALSE(events[1].has("flag"));
    EXPECT_EQ(events[1].json("enabled"), false);
}

}  // namespace
}  // namespace talvaro::agent_client
