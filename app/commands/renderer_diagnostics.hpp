#pragma once

#include "commands/argument_reader.hpp"
#include "commands/error.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::commands {

// Where the interface caught an error.
enum class RendererDiagnosticSource {
    ReactUncaught,  // "react-uncaught"
    WindowError,  // "window-error"
    UnhandledRejection,  // "unhandled-rejection"
};

// One step of the interface's trail, written by its name.
enum class RendererLifecycleEvent {
    NavigationHome,  // "navigation-home"
    NavigationNew,  // "navigation-new"
    NavigationSaved,  // "navigation-saved"
    NavigationApplicationExit,  // "navigation-application-exit"
    ExitConfirmationReady,  // "exit-confirmation-ready"
    ExitCancelled,  // "exit-cancelled"
    MeetingCloseStarted,  // "meeting-close-started"
    MeetingCloseCompleted,  // "meeting-close-completed"
    MeetingCloseFailed,  // "meeting-close-failed"
    WorkspaceMounted,  // "workspace-mounted"
    WorkspaceUnmounted,  // "workspace-unmounted"
    PermissionRequested,  // "permission-requested"
    PermissionResolved,  // "permission-resolved"
    PermissionAllowOnceClicked,  // "permission-allow-once-clicked"
    PermissionAllowAlwaysClicked,  // "permission-allow-always-clicked"
    PermissionRejectOnceClicked,  // "permission-reject-once-clicked"
    PermissionRejectAlwaysClicked,  // "permission-reject-always-clicked"
    PermissionOptionClicked,  // "permission-option-clicked"
    PermissionResponseStarted,  // "permission-response-started"
    PermissionResponseCompleted,  // "permission-response-completed"
    PermissionResponseFailed,  // "permission-response-failed"
    MemberStatus,  // "member-status"
    DiscussionChunk,  // "discussion-chunk"
    DiscussionFailed,  // "discussion-failed"
};

struct RendererBreadcrumb {
    std::uint32_t sequence = 0;
    double elapsed_ms = 0;
    std::uint32_t count = 0;
    RendererLifecycleEvent event = RendererLifecycleEvent::NavigationHome;

    bool operator==(const RendererBreadcrumb&) const = default;
};

struct RendererDiagnostic {
    RendererDiagnosticSource source = RendererDiagnosticSource::ReactUncaught;
    std::string error_type;
    std::string summary;
    std::vector<std::string> stack;
    std::vector<std::string> component_stack;
    std::vector<RendererBreadcrumb> breadcrumbs;

    bool operator==(const RendererDiagnostic&) const = default;
};

std::string_view to_wire(RendererDiagnosticSource source) noexcept;
std::string_view to_wire(RendererLifecycleEvent event) noexcept;

// Readers of the records as the interface sends them: an object with every member (others
// ignored) or an array of the member values in order; enumerations by name.
core::Result<RendererDiagnosticSource, ArgumentReadError> read_renderer_diagnostic_source(const nlohmann::json& value);
core::Result<RendererLifecycleEvent, ArgumentReadError> read_renderer_lifecycle_event(const nlohmann::json& value);
core::Result<RendererBreadcrumb, ArgumentReadError> read_renderer_breadcrumb(const nlohmann::json& value);
core::Result<RendererDiagnostic, ArgumentReadError> read_renderer_diagnostic(const nlohmann::json& value);

// The records as log meta (names for enumerations, lists as arrays).
nlohmann::json renderer_breadcrumb_json(const RendererBreadcrumb& breadcrumb);
nlohmann::json renderer_diagnostic_json(const RendererDiagnostic& diagnostic);

// Writes the breadcrumb as the info line "renderer:lifecycle".
void record_renderer_lifecycle(logging::MainLog& log, const RendererBreadcrumb& breadcrumb);
// Writes the diagnostic as the error line "renderer:first-error".
void record_renderer_diagnostic(logging::MainLog& log, const RendererDiagnostic& diagnostic);

// The commands of the same names: read the one argument ("breadcrumb" or "diagnostic") from the
// call's JSON arguments, refusing the call when it cannot be read, then record it.
core::Result<void, CommandError> record_renderer_lifecycle_command(logging::MainLog& log,
                                                                   const nlohmann::json& arguments);
core::Result<void, CommandError> record_renderer_diagnostic_command(logging::MainLog& log,
                                                                    const nlohmann::json& arguments);

}  // namespace talvaro::commands
