/*
 * Checks how JSON sent by the renderer turns into diagnostic records and then into log lines. The
 * first group feeds JSON straight to the readers and looks at the record or the error text. The
 * second passes the same arguments, wrapped under their argument key, to the commands and inspects
 * an in-memory log. The last group runs against a real logger in a temporary directory and
 * compares the file's text. Two builders at the top supply valid arguments, which the refusal
 * tests then damage one member at a time.
 */
#include "commands/renderer_diagnostics.hpp"
#include "logging/main_logger.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

namespace talvaro::commands {
namespace {

using logging::CapturingMainLog;
using logging::LogLevel;
using nlohmann::json;

// The position in this table matters: the by-name test compares the index with the enumerator's
// numeric value. "navigation-home" must be 0 and "discussion-chunk" must be 22, so inserting or
// moving a name here has to match the enum. An event is covered by that loop once its name is
// listed.
constexpr std::string_view kEventNames[] = {
    "navigation-home",
    "navigation-new",
    "navigation-saved",
    "navigation-application-exit",
    "exit-confirmation-ready",
    "exit-cancelled",
    "meeting-close-started",
    "meeting-close-completed",
    "meeting-close-failed",
    "workspace-mounted",
    "workspace-unmounted",
    "permission-requested",
    "permission-resolved",
    "permission-allow-once-clicked",
    "permission-allow-always-clicked",
    "permission-reject-once-clicked",
    "permission-reject-always-clicked",
    "permission-option-clicked",
    "permission-response-started",
    "permission-response-completed",
    "permission-response-failed",
    "member-status",
    "discussion-chunk",
    "discussion-failed",
};

// `elapsedMs` is written as the integer 15 although the record holds a floating-point value, so
// tests using this argument also cover the conversion to 15.0.
json breadcrumb_argument()
{
    return json::parse(R"({"sequence":3,"elapsedMs":15,"count":2,"event":"discussion-chunk"})");
}

// Valid in all six members, so a test that changes or erases one of them knows where the resulting
// error comes from. A fresh value is built on each call, which leaves callers free to modify it.
// The raw strings need the `js` delimiter because the stack line contains a parenthesis followed
// by a quote, which would end a plain raw string early.
json diagnostic_argument()
{
    return json::parse(R"js({"source":"window-error","errorType":"TypeError","summary":"x is undefined",
                           "stack":["at f (app.js:1:2)"],"componentStack":["<App>"],
                           "breadcrumbs":[{"sequence":1,"elapsedMs":2.5,"count":0,"event":"navigation-new"}]})js");
}

// ---- Reading ------------------------------------------------------------------------------

TEST(RendererRecordReading, ReadsBreadcrumbFromObjectOrArray)
{
    const RendererBreadcrumb expected{3, 15.0, 2, RendererLifecycleEvent::DiscussionChunk};
    EXPECT_EQ(read_renderer_breadcrumb(breadcrumb_argument()).value(), expected);
    // The array form has no names, so position decides: sequence, elapsedMs, count, event.
    EXPECT_EQ(read_renderer_breadcrumb(json::parse(R"([3,15,2,"discussion-chunk"])")).value(), expected);
    // An event may also arrive as an object with a single key, the event's name, whose value must
    // be null.
    EXPECT_EQ(read_renderer_breadcrumb(json::parse(R"([3,15.0,2,{"discussion-chunk":null}])")).value(), expected);
}

TEST(RendererRecordReading, AcceptsTheWholeRangeOfNumbers)
{
    // 4294967295 is the largest unsigned 32-bit value; the refusal table below tries 4294967296.
    // Elapsed time has no lower limit at zero: -3.25e2 is read as -325, which a double holds
    // exactly, so the equality check needs no tolerance.
    const auto breadcrumb = read_renderer_breadcrumb(
        json::parse(R"({"sequence":4294967295,"elapsedMs":-3.25e2,"count":0,"event":"exit-cancelled"})"));
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(breadcrumb.has_value()) << breadcrumb.error().display();
    EXPECT_EQ(breadcrumb->sequence, 4294967295u);
    EXPECT_EQ(breadcrumb->elapsed_ms, -325.0);
}

TEST(RendererRecordReading, ReadsEveryLifecycleEventByNameInOrder)
{
    // Walks the table by index because the index itself is the expected enumerator value.
    for (std::size_t i = 0; i < std::size(kEventNames); ++i) {
        SCOPED_TRACE(kEventNames[i]);
        const auto event = read_renderer_lifecycle_event(json(std::string(kEventNames[i])));
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(static_cast<std::size_t>(*event), i);
        // Writing the value back must give the name it was read from, so the reader's and the
        // writer's name tables cannot drift apart unnoticed.
        EXPECT_EQ(to_wire(*event), kEventNames[i]);
    }
}

TEST(RendererRecordReading, ReadsEverySourceByName)
{
    struct Case {
        std::string_view name;
        RendererDiagnosticSource source;
    };
    constexpr Case kCases[] = {
        {"react-uncaught", RendererDiagnosticSource::ReactUncaught},
        {"window-error", RendererDiagnosticSource::WindowError},
        {"unhandled-rejection", RendererDiagnosticSource::UnhandledRejection},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_renderer_diagnostic_source(json(std::string(c.name))).value(), c.source);
        // The nested braces build the object form, for example {"window-error":null}, not an
        // array.
        EXPECT_EQ(read_renderer_diagnostic_source(json{{std::string(c.name), nullptr}}).value(), c.source);
        EXPECT_EQ(to_wire(c.source), c.name);
    }
}

TEST(RendererRecordReading, ReadsDiagnosticFromObjectOrArrayAndIgnoresOtherMembers)
{
    // Members are filled by position, so this list has to follow the declaration order of the
    // record: source, error type, summary, stack, component stack, breadcrumbs.
    const RendererDiagnostic expected{RendererDiagnosticSource::WindowError,
                                      "TypeError",
                                      "x is undefined",
                                      {"at f (app.js:1:2)"},
                                      {"<App>"},
                                      {{1, 2.5, 0, RendererLifecycleEvent::NavigationNew}}};
    auto with_extra = diagnostic_argument();
    // A member the record does not know is skipped without an error, and the result still equals
    // the record read without it.
    with_extra["subsystem"] = "spoofed";
    EXPECT_EQ(read_renderer_diagnostic(with_extra).value(), expected);
    // Here the breadcrumb inside the list is in array form too, so the positional reading is shown
    // to work at both levels.
    EXPECT_EQ(read_renderer_diagnostic(json::parse(R"js(["window-error","TypeError","x is undefined",
                                                      ["at f (app.js:1:2)"],["<App>"],[[1,2.5,0,"navigation-new"]]])js"))
                  .value(),
              expected);
}

TEST(RendererRecordReading, RefusesBreadcrumbsThatAreNotTheRecord)
{
    struct Case {
        std::string_view input;
        // Holds the start of the expected text, not all of it, so a row can leave out the long
        // list of accepted names.
        std::string_view error;
    };
    // Each row breaks one rule. Numbers are judged first by kind and then by range: -1 and
    // 4294967296 are integers outside the range, while 1.0 and 1e2 are refused as floating point
    // although their values are whole. Names are case-sensitive, the object form must have one key
    // with a null value, and an array must have exactly four elements.
    constexpr Case kCases[] = {
        {R"({"sequence":4294967296,"elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid value: integer out of range, expected an unsigned 32-bit integer"},
        {R"({"sequence":-1,"elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid value: integer out of range, expected an unsigned 32-bit integer"},
        {R"({"sequence":1.5,"elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid type: floating point, expected an unsigned 32-bit integer"},
        {R"({"sequence":1.0,"elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid type: floating point, expected an unsigned 32-bit integer"},
        {R"({"sequence":1e2,"elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid type: floating point, expected an unsigned 32-bit integer"},
        {R"({"sequence":"1","elapsedMs":0,"count":0,"event":"navigation-home"})",
         "sequence: invalid type: string, expected an unsigned 32-bit integer"},
        {R"({"sequence":0,"elapsedMs":0,"count":99999999999,"event":"navigation-home"})",
         "count: invalid value: integer out of range, expected an unsigned 32-bit integer"},
        {R"({"sequence":0,"elapsedMs":null,"count":0,"event":"navigation-home"})",
         "elapsedMs: invalid type: null, expected a number"},
        {R"({"sequence":0,"elapsedMs":"1","count":0,"event":"navigation-home"})",
         "elapsedMs: invalid type: string, expected a number"},
        {R"({"sequence":0,"elapsedMs":0,"event":"navigation-home"})", "missing member `count`"},
        {R"({"sequence":0,"elapsedMs":0,"count":0,"event":null})",
         "event: invalid type: null, expected a RendererLifecycleEvent name"},
        {R"({"sequence":0,"elapsedMs":0,"count":0,"event":"navigation-away"})",
         "event: unknown RendererLifecycleEvent name, expected one of `navigation-home`"},
        {R"({"sequence":0,"elapsedMs":0,"count":0,"event":"Navigation-Home"})",
         "event: unknown RendererLifecycleEvent name"},
        {R"({"sequence":0,"elapsedMs":0,"count":0,"event":{"navigation-home":1}})",
         "event: invalid type: integer, expected null as the value of `navigation-home`"},
        {R"({"sequence":0,"elapsedMs":0,"count":0,"event":{"navigation-home":null,"exit-cancelled":null}})",
         "event: invalid type: an object, expected a RendererLifecycleEvent name"},
        {R"([0,0,0])", "invalid length 3, expected RendererBreadcrumb with 4 elements"},
        {R"([0,0,0,"navigation-home",1])", "invalid length 5, expected RendererBreadcrumb with 4 elements"},
        {R"("navigation-home")", "invalid type: string, expected RendererBreadcrumb"},
        {R"(null)", "invalid type: null, expected RendererBreadcrumb"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        const auto breadcrumb = read_renderer_breadcrumb(json::parse(c.input));
        // Has to stop the row here, because reading the error of a successful result below would
        // be invalid.
        ASSERT_FALSE(breadcrumb.has_value());
        EXPECT_TRUE(breadcrumb.error().display().starts_with(c.error)) << breadcrumb.error().display();
    }
}

TEST(RendererRecordReading, RefusesDiagnosticsThatAreNotTheRecord)
{
    struct Case {
        // The member of the valid argument that the row overwrites; the other five stay as they
        // were.
        std::string_view member;
        json value;
        std::string_view error;
    };
    // Errors in nested values carry a path with zero-based indexes. In the row whose first
    // breadcrumb is valid and whose second has sequence -1, the path is `breadcrumbs[1].sequence`,
    // so a maintainer can tell which entry was refused. The table is const and not constexpr
    // because JSON values allocate memory.
    const Case kCases[] = {
        {"source", "React-Uncaught", "source: unknown RendererDiagnosticSource name"},
        {"source", "console", "source: unknown RendererDiagnosticSource name"},
        {"errorType", nullptr, "errorType: invalid type: null, expected a string"},
        {"summary", 3, "summary: invalid type: integer, expected a string"},
        {"stack", "at f", "stack: invalid type: string, expected a list of strings"},
        {"stack", json::array({"ok", 1}), "stack[1]: invalid type: integer, expected a string"},
        {"componentStack", nullptr, "componentStack: invalid type: null, expected a list of strings"},
        {"breadcrumbs", json::parse(R"([{"sequence":4294967296,"elapsedMs":0,"count":0,"event":"navigation-home"}])"),
         "breadcrumbs[0].sequence: invalid value: integer out of range"},
        {"breadcrumbs",
         json::parse(
             R"([[0,0,0,"navigation-home"],{"sequence":-1,"elapsedMs":0,"count":0,"event":"navigation-home"}])"),
         "breadcrumbs[1].sequence: invalid value: integer out of range"},
        {"breadcrumbs", json::parse(R"([[0,0.5,0,"navigation-home"],[1.5,0,0,"navigation-home"]])"),
         "breadcrumbs[1].sequence: invalid type: floating point"},
        {"breadcrumbs", json::object(), "breadcrumbs: invalid type: an object, expected a list of RendererBreadcrumb"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.error);
        auto argument = diagnostic_argument();
        // Assigning to an existing key replaces its value, so the argument keeps its six members
        // and differs from the valid one in this member alone.
        argument[std::string(c.member)] = c.value;
        const auto diagnostic = read_renderer_diagnostic(argument);
        ASSERT_FALSE(diagnostic.has_value());
        EXPECT_TRUE(diagnostic.error().display().starts_with(c.error)) << diagnostic.error().display();
    }
    // None of the six members is optional: leaving out even a list is an error, whereas an empty
    // list is accepted, as the log file tests show.
    for (const auto member : {"source", "errorType", "summary", "stack", "componentStack", "breadcrumbs"}) {
        SCOPED_TRACE(member);
        auto argument = diagnostic_argument();
        argument.erase(member);
        const auto diagnostic = read_renderer_diagnostic(argument);
        ASSERT_FALSE(diagnostic.has_value());
        // Compared in full, unlike the rows above, since this text has no variable tail.
        EXPECT_EQ(diagnostic.error().display(), "missing member `" + std::string(member) + "`");
    }
}

// ---- The commands -------------------------------------------------------------------------

TEST(RendererDiagnosticCommands, LifecycleWritesOneInfoLine)
{
    CapturingMainLog log;
    // The command expects its record under the key `breadcrumb`, not as the whole argument object.
    ASSERT_TRUE(record_renderer_lifecycle_command(log, json{{"breadcrumb", breadcrumb_argument()}}).has_value());
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    EXPECT_EQ(entries[0].message, "renderer:lifecycle");
    // This comparison is by value, and the JSON library treats 15 and 15.0 as equal. The written
    // form of the number is therefore pinned by the log file tests, not here.
    EXPECT_EQ(entries[0].meta, json::parse(R"({"count":2,"elapsedMs":15.0,"event":"discussion-chunk","sequence":3,
                                               "subsystem":"renderer-diagnostics"})"));
}

TEST(RendererDiagnosticCommands, DiagnosticWritesOneErrorLineWithTheFixedSubsystem)
{
    CapturingMainLog log;
    auto argument = diagnostic_argument();
    // The sender tries to choose its own subsystem; the logged value must still be the fixed one.
    argument["subsystem"] = "spoofed";
    ASSERT_TRUE(record_renderer_diagnostic_command(log, json{{"diagnostic", argument}}).has_value());
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].message, "renderer:first-error");
    EXPECT_EQ(entries[0].meta.at("subsystem"), "renderer-diagnostics");
    // Six members of the diagnostic plus `subsystem` make seven, so nothing else from the argument
    // has slipped into the line.
    EXPECT_EQ(entries[0].meta.size(), 7u);
}

TEST(RendererDiagnosticCommands, RefusedArgumentNamesArgumentAndCommandAndLogsNothing)
{
    CapturingMainLog log;
    auto bad = diagnostic_argument();
    bad["source"] = "console";

    const auto refused = record_renderer_diagnostic_command(log, json{{"diagnostic", bad}});
    ASSERT_FALSE(refused.has_value());
    // The text has two layers: the command adds the argument and command names, and the reader's
    // own error follows after the colon.
    EXPECT_TRUE(
        refused.error().message.starts_with("invalid argument `diagnostic` for command `record_renderer_diagnostic`: "
                                            "source: unknown RendererDiagnosticSource name"))
        << refused.error().message;

    // The record itself is valid but sits under the other command's key, so the failure is the
    // missing key and the reader's checks do not come into it.
    const auto missing = record_renderer_lifecycle_command(log, json{{"diagnostic", breadcrumb_argument()}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(
        missing.error().message,
        "invalid argument `breadcrumb` for command `record_renderer_lifecycle`: missing required key `breadcrumb`");

    // A key that is present with null is not treated as missing: the value reaches the reader,
    // which refuses its type.
    const auto null_argument = record_renderer_lifecycle_command(log, json{{"breadcrumb", nullptr}});
    ASSERT_FALSE(null_argument.has_value());
    // The extra parentheses around the expected value keep the macro from splitting it at the
    // commas inside the braces.
    EXPECT_EQ(command_error_json(null_argument.error()),
              (json{{"message",
                     "invalid argument `breadcrumb` for command `record_renderer_lifecycle`: "
                     "invalid type: null, expected RendererBreadcrumb"}}));

    // Checked once at the end, so it covers the three refused calls together.
    EXPECT_TRUE(log.entries().empty());
}

// ---- The lines in the main log file --------------------------------------------------------

class RendererLinesTest : public ::testing::Test {
protected:
    // Opens a real logger on the temporary directory and sends its echo into a string, so a test
    // can compare what was echoed with what was written.
    void SetUp() override
    {
        logging::MainLoggerSettings settings;
        // The callback captures the fixture and writes to its members, so the logger must not
        // outlive them; `TearDown` sees to that.
        settings.echo = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            echoed_ += line;
        };
        auto logger = logging::ConfiguredLogger::open(dir_.path(), false, std::move(settings));
        ASSERT_TRUE(logger.has_value());
        logger_ = std::move(*logger);
    }
    // Members are destroyed in reverse order of declaration, so `mutex_` and `echoed_` would go
    // before `logger_`. Resetting the logger first ensures that its echo callback cannot touch
    // members that are already gone.
    void TearDown() override { logger_.reset(); }

    // Tests call this right after recording, without a flush, and so rely on the line being in the
    // file by the time the record call returns.
    std::string file() const { return test_support::read_file(dir_.path() / "logs/main.log"); }
    std::string echoed()
    {
        // Takes the same lock as the echo callback and returns a copy, so the caller can compare
        // it without holding the lock.
        std::lock_guard lock(mutex_);
        return echoed_;
    }
    // The line with its timestamp replaced by T, so lines compare byte for byte.
    static std::string without_stamp(const std::string& line)
    {
        // Matches exactly 13 digits directly before a closing brace:
        // `"timestampMs":1700000000000}` becomes `"timestampMs":T}`. A stamp with another length
        // or position is left as it is, and the comparison in the test then fails.
        return std::regex_replace(line, std::regex(R"("timestampMs":[0-9]{13}\})"), R"("timestampMs":T})");
    }

    // Declared first and thus destroyed last, after the logger that writes into it.
    test_support::TempDir dir_{"talvaro-commands"};
    std::unique_ptr<logging::ConfiguredLogger> logger_;
    std::mutex mutex_;
    std::string echoed_;
};

TEST_F(RendererLinesTest, BreadcrumbLineHasFractionalElapsedTimeAndIsNotEchoed)
{
    record_renderer_lifecycle(
        *logger_,
        read_renderer_breadcrumb(json::parse(R"({"sequence":0,"elapsedMs":0,"count":0,"event":"navigation-home"})"))
            .value());
    record_renderer_lifecycle(*logger_, read_renderer_breadcrumb(breadcrumb_argument()).value());
    // Meta keys come out in alphabetical order, and the integer 0 that was sent is written as 0.0
    // because the record stores it as a floating-point number. Changing either would alter the
    // file format that this text fixes.
    EXPECT_EQ(
        without_stamp(file()),
        R"({"level":"info","message":"renderer:lifecycle","meta":{"count":0,"elapsedMs":0.0,"event":"navigation-home","sequence":0,"subsystem":"renderer-diagnostics"},"timestampMs":T})"
        "\n"
        R"({"level":"info","message":"renderer:lifecycle","meta":{"count":2,"elapsedMs":15.0,"event":"discussion-chunk","sequence":3,"subsystem":"renderer-diagnostics"},"timestampMs":T})"
        "\n");
    // Breadcrumbs are info lines and stay in the file; the error line in the next test is echoed
    // as well.
    EXPECT_EQ(echoed(), "");
}

TEST_F(RendererLinesTest, DiagnosticWithEmptyListsIsWrittenAndEchoed)
{
    const auto diagnostic = read_renderer_diagnostic(json::parse(
        R"({"source":"react-uncaught","errorType":"Error","summary":"boom","stack":[],"componentStack":[],"breadcrumbs":[]})"));
    record_renderer_diagnostic(*logger_, diagnostic.value());
    const std::string content = file();
    // Empty lists are written as [] and not dropped, so a line has the same members whatever the
    // diagnostic holds.
    EXPECT_EQ(
        without_stamp(content),
        R"({"level":"error","message":"renderer:first-error","meta":{"breadcrumbs":[],"componentStack":[],"errorType":"Error","source":"react-uncaught","stack":[],"subsystem":"renderer-diagnostics","summary":"boom"},"timestampMs":T})"
        "\n");
    // Uses the content before the stamp is replaced, so the echo must match the file down to the
    // timestamp and the line end.
    EXPECT_EQ(echoed(), content);
}

TEST_F(RendererLinesTest, DiagnosticLineSortsNestedBreadcrumbMembers)
{
    auto argument = diagnostic_argument();
    argument["subsystem"] = "spoofed";
    ASSERT_TRUE(record_renderer_diagnostic_command(*logger_, json{{"diagnostic", argument}}).has_value());
    // The breadcrumb was sent as sequence, elapsedMs, count, event and is written as count,
    // elapsedMs, event, sequence, so sorting applies inside lists too. The sender's `subsystem`
    // value does not appear.
    EXPECT_EQ(
        without_stamp(file()),
        R"js({"level":"error","message":"renderer:first-error","meta":{"breadcrumbs":[{"count":0,"elapsedMs":2.5,"event":"navigation-new","sequence":1}],"componentStack":["<App>"],"errorType":"TypeError","source":"window-error","stack":["at f (app.js:1:2)"],"subsystem":"renderer-diagnostics","summary":"x is undefined"},"timestampMs":T})js"
        "\n");
}

TEST_F(RendererLinesTest, IdenticalDiagnosticsGiveIdenticalLines)
{
    const auto diagnostic = read_renderer_diagnostic(diagnostic_argument()).value();
    record_renderer_diagnostic(*logger_, diagnostic);
    record_renderer_diagnostic(*logger_, diagnostic);
    // The two calls may fall in different milliseconds, so the stamps have to be masked before the
    // lines are compared.
    const std::string content = without_stamp(file());
    const auto first_end = content.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // Compares the first line, including its line end, with the whole rest of the file. A missing
    // second line leaves the rest empty and a third one makes it longer, so this also proves that
    // exactly two lines were written.
    EXPECT_EQ(content.substr(0, first_end + 1), content.substr(first_end + 1));
}

}  // namespace
}  // namespace talvaro::commands
