/*
 * Reads diagnostics and breadcrumbs from JSON into typed records, turns them back into JSON and
 * writes them to the log. Each record is split into fields by position, and each field goes
 * through its own reader, so the first one that fails ends the read with an error that tells where
 * it lies. The command functions at the end chain these steps: find the argument, read it, record
 * it. Only reading can fail; trouble while logging is swallowed.
 */
#include "commands/renderer_diagnostics.hpp"

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace talvaro::commands {
namespace {

constexpr std::string_view kSubsystem = "renderer-diagnostics";

// Indexed by the enumerator's value in to_wire and searched for the reverse in the reader, so the
// order must equal that of RendererDiagnosticSource. Swapping two entries would still compile and
// mislabel both.
constexpr std::array<std::string_view, 3> kSourceNames = {"react-uncaught", "window-error", "unhandled-rejection"};

// Same pairing with RendererLifecycleEvent: entry 9, "workspace-mounted", is WorkspaceMounted. A
// new enumerator needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 24> kEventNames = {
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

// Reads member `index` of `fields` with `reader`, naming the member in an error.
template <class Reader>
auto read_member(const ArgumentRecordFields& fields, std::size_t index, std::string_view name, Reader reader)
    -> decltype(reader(fields[index]))
{
    // The location in an error is built from the inside out: each level adds its own member or
    // index as the error passes. A bad count in the third breadcrumb gathers "count", then index
    // 2, then "breadcrumbs".
    auto value = reader(fields[index]);
    if (!value)
        return std::unexpected(std::move(value).error().in_member(name));
    return value;
}

// One unreadable breadcrumb fails the whole list, so a diagnostic is never kept with part of its
// trail. An empty array is accepted and gives an empty list.
core::Result<std::vector<RendererBreadcrumb>, ArgumentReadError> read_breadcrumb_list(const nlohmann::json& value)
{
    if (!value.is_array())
        return std::unexpected(ArgumentReadError{
            {}, "invalid type: " + describe_argument(value) + ", expected a list of RendererBreadcrumb"});
    std::vector<RendererBreadcrumb> breadcrumbs;
    breadcrumbs.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto breadcrumb = read_renderer_breadcrumb(value[i]);
        if (!breadcrumb)
            return std::unexpected(std::move(breadcrumb).error().at_index(i));
        breadcrumbs.push_back(*breadcrumb);
    }
    return breadcrumbs;
}

// Finds one named argument in the call's JSON and reads it. Arguments that are no object, a
// missing key and an unreadable value each become a CommandError naming the command and the
// argument; other keys are not looked at.
template <class Record, class Reader>
core::Result<Record, CommandError> read_argument(const nlohmann::json& arguments, std::string_view command,
                                                 std::string_view argument, Reader reader)
{
    if (!arguments.is_object())
        return std::unexpected(invalid_argument_error(command, argument, "the arguments are not a JSON object"));
    const auto it = arguments.find(std::string(argument));
    if (it == arguments.end())
        return std::unexpected(
            invalid_argument_error(command, argument, "missing required key `" + std::string(argument) + "`"));
    auto record = reader(*it);
    if (!record)
        return std::unexpected(invalid_argument_error(command, argument, std::move(record).error()));
    return std::move(*record);
}

}  // namespace

std::string_view to_wire(RendererDiagnosticSource source) noexcept
{
    // No range check: the value must be a declared enumerator, which holds for those the readers
    // produce.
    return kSourceNames[static_cast<std::size_t>(source)];
}

std::string_view to_wire(RendererLifecycleEvent event) noexcept
{
    return kEventNames[static_cast<std::size_t>(event)];
}

core::Result<RendererDiagnosticSource, ArgumentReadError> read_renderer_diagnostic_source(const nlohmann::json& value)
{
    const auto index = TRY(read_argument_enum_index(value, "RendererDiagnosticSource", kSourceNames));
    return static_cast<RendererDiagnosticSource>(index);
}

core::Result<RendererLifecycleEvent, ArgumentReadError> read_renderer_lifecycle_event(const nlohmann::json& value)
{
    // TRY leaves on a failed lookup, so the cast only sees an index into kEventNames.
    const auto index = TRY(read_argument_enum_index(value, "RendererLifecycleEvent", kEventNames));
    return static_cast<RendererLifecycleEvent>(index);
}

core::Result<RendererBreadcrumb, ArgumentReadError> read_renderer_breadcrumb(const nlohmann::json& value)
{
    // The order of this key list fixes the numbers passed to read_member below, and also the order
    // of the array form. For example [7, 12.5, 1, "member-status"] reads as sequence 7, elapsed_ms
    // 12.5, count 1 and MemberStatus. Change the list and the numbers together.
    const auto fields =
        TRY(ArgumentRecordFields::read(value, "RendererBreadcrumb", {"sequence", "elapsedMs", "count", "event"}));
    RendererBreadcrumb breadcrumb;
    breadcrumb.sequence = TRY(read_member(fields, 0, "sequence", read_argument_u32));
    breadcrumb.elapsed_ms = TRY(read_member(fields, 1, "elapsedMs", read_argument_f64));
    breadcrumb.count = TRY(read_member(fields, 2, "count", read_argument_u32));
    breadcrumb.event = TRY(read_member(fields, 3, "event", read_renderer_lifecycle_event));
    return breadcrumb;
}

core::Result<RendererDiagnostic, ArgumentReadError> read_renderer_diagnostic(const nlohmann::json& value)
{
    // As with the breadcrumb, these positions are the indexes used below; a wrong one would hand a
    // field to another member's reader.
    const auto fields = TRY(ArgumentRecordFields::read(
        value, "RendererDiagnostic", {"source", "errorType", "summary", "stack", "componentStack", "breadcrumbs"}));
    RendererDiagnostic diagnostic;
    diagnostic.source = TRY(read_member(fields, 0, "source", read_renderer_diagnostic_source));
    diagnostic.error_type = TRY(read_member(fields, 1, "errorType", read_argument_string));
    diagnostic.summary = TRY(read_member(fields, 2, "summary", read_argument_string));
    diagnostic.stack = TRY(read_member(fields, 3, "stack", read_argument_string_list));
    diagnostic.component_stack = TRY(read_member(fields, 4, "componentStack", read_argument_string_list));
    diagnostic.breadcrumbs = TRY(read_member(fields, 5, "breadcrumbs", read_breadcrumb_list));
    return diagnostic;
}

nlohmann::json renderer_breadcrumb_json(const RendererBreadcrumb& breadcrumb)
{
    // Uses the keys that read_renderer_breadcrumb asks for, so the result can be read back into an
    // equal record.
    return nlohmann::json{
        {"sequence", breadcrumb.sequence},
        {"elapsedMs", breadcrumb.elapsed_ms},
        {"count", breadcrumb.count},
        {"event", std::string(to_wire(breadcrumb.event))},
    };
}

nlohmann::json renderer_diagnostic_json(const RendererDiagnostic& diagnostic)
{
    // Starting from array() keeps an empty trail as [] in the log; a default json value would be
    // null.
    nlohmann::json breadcrumbs = nlohmann::json::array();
    for (const auto& breadcrumb : diagnostic.breadcrumbs)
        breadcrumbs.push_back(renderer_breadcrumb_json(breadcrumb));
    return nlohmann::json{
        {"source", std::string(to_wire(diagnostic.source))},
        {"errorType", diagnostic.error_type},
        {"summary", diagnostic.summary},
        {"stack", diagnostic.stack},
        {"componentStack", diagnostic.component_stack},
        {"breadcrumbs", std::move(breadcrumbs)},
    };
}

void record_renderer_lifecycle(logging::MainLog& log, const RendererBreadcrumb& breadcrumb)
{
    // The JSON is built inside the try too, so running out of memory there is swallowed like a
    // failure of the log itself.
    try {
        log.receive_renderer_log(logging::LogLevel::Info, kSubsystem, "renderer:lifecycle",
                                 renderer_breadcrumb_json(breadcrumb));
    } catch (...) {
        // A failure to log is never reported.
    }
}

void record_renderer_diagnostic(logging::MainLog& log, const RendererDiagnostic& diagnostic)
{
    try {
        log.receive_renderer_log(logging::LogLevel::Error, kSubsystem, "renderer:first-error",
                                 renderer_diagnostic_json(diagnostic));
    } catch (...) {
    }
}

core::Result<void, CommandError> record_renderer_lifecycle_command(logging::MainLog& log,
                                                                   const nlohmann::json& arguments)
{
    // An unreadable argument returns here, before anything is logged. Success afterwards means the
    // breadcrumb was read, not that a line was written.
    const auto breadcrumb = TRY(read_argument<RendererBreadcrumb>(arguments, "record_renderer_lifecycle", "breadcrumb",
                                                                  read_renderer_breadcrumb));
    record_renderer_lifecycle(log, breadcrumb);
    return {};
}

core::Result<void, CommandError> record_renderer_diagnostic_command(logging::MainLog& log,
                                                                    const nlohmann::json& arguments)
{
    // Follows the same path as the lifecycle command, so a diagnostic that reads but cannot be
    // logged still counts as success.
    const auto diagnostic = TRY(read_argument<RendererDiagnostic>(arguments, "record_renderer_diagnostic", "diagnostic",
                                                                  read_renderer_diagnostic));
    record_renderer_diagnostic(log, diagnostic);
    return {};
}

}  // namespace talvaro::commands
