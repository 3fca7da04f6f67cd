#pragma once

// The running application as the set-up step and the commands see it: the context, the state
// objects, the command dispatcher bound to the bridge, typed and plain events to every page, the
// windows by label, and the one way code ends the application, `request_exit`.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "core/result.hpp"
#include "shell/context.hpp"
#include "shell/shell_error.hpp"
#include "shell/state_registry.hpp"
#include "shell/webview_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::shell {

class Shell {
public:
    // On the main thread, after GTK is initialised. `states`, `dispatcher` and `task_runner`
    // outlive the shell.
    Shell(ShellContext context, StateRegistry& states, commands::CommandDispatcher& dispatcher,
          core::TaskRunner& task_runner);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    const ShellContext& context() const noexcept { return context_; }
    StateRegistry& states() noexcept { return states_; }
    commands::CommandDispatcher& dispatcher() noexcept { return dispatcher_; }
    core::TaskRunner& task_runner() noexcept { return task_runner_; }

    // Typed and plain events to every page that listens; from any thread, never waiting.
    commands::EventEmitter events() const { return commands::EventEmitter(events_); }
    const std::shared_ptr<WebViewEvents>& page_events() const noexcept { return events_; }

    // The window and web view with this label, or none.
    GtkWindow* window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;

    // Keeps a window made by create_main_window: the shell owns it from now on, and its bridge.
    void add_window(std::string label, GtkWindow* window, WebKitWebView* web_view,
                    std::shared_ptr<WebViewBridge> bridge);

    // The application's exit request, raised in code (the update's restart included): held back
    // and announced to the page while the main window exists and the exit is not confirmed;
    // otherwise the run loop ends with `code`. From any thread.
    void request_exit(int code = 0);
    // The window system's own termination: the run loop ends with `code`, nothing held back.
    void terminate(int code = 0);

    // Runs `work` on the main loop later, from any thread; dropped if the shell is gone by then.
    void post(std::function<void(Shell&)> work);

    // Runs `work` on the main thread each time the main loop has ended, before the tasks are
    // stopped: what waits for the loop (a picker to show) must let go then. Main thread only.
    void when_loop_ends(std::function<void()> work);

    // Runs the main loop until the application ends, then the work given to when_loop_ends; its
    // exit code.
    int run_loop();
    // The exit code once the application was asked to end (for tests that turn the loop themselves).
    std::optional<int> ended() const noexcept { return exit_code_; }

private:
    struct WindowRecord {
        std::string label;
        GtkWindow* window;
        WebKitWebView* web_view;
        std::shared_ptr<WebViewBridge> bridge;
    };

    static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* window, gpointer self);
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

    ShellContext context_;
    StateRegistry& states_;
    commands::CommandDispatcher& dispatcher_;
    core::TaskRunner& task_runner_;
    std::shared_ptr<WebViewEvents> events_ = std::make_shared<WebViewEvents>();
    std::vector<WindowRecord> windows_;
    std::vector<std::function<void()>> loop_end_work_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    GMainLoop* loop_;
    // Cleared by the destructor, so work queued from other threads finds the shell gone.
    std::shared_ptr<Shell*> alive_ = std::make_shared<Shell*>(this);
    std::optional<int> exit_code_;
};

// The set-up step the run loop calls once, on the main thread, when it is ready.
using SetupStep = std::function<core::Result<void, ShellError>(Shell&)>;

struct RunOptions {
    // The interface files; the embedded table of app/ui/ unless a test gives its own.
    std::optional<AssetTable> assets;
};

// Registers the commands' dispatcher and the typed events, registers ApplicationExitState,
// produces the context on a thread of its own, builds the shell and runs its loop; calls `setup`
// when the loop is ready. Returns the process's exit status when the loop ends; a set-up that
// fails ends the process with a panic carrying its text.
int run(SetupStep setup, RunOptions options = {});

}  // namespace talvaro::shell
