#include "shell/shell.hpp"

#include "core/panic.hpp"
#include "core/task_runner.hpp"
#include "core/thread_name.hpp"
#include "shell/application_exit.hpp"
#include "shell/detail/main_loop.hpp"

#include <glib-unix.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <set>

namespace talvaro::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The context is produced on a thread of its own with a stack of 8 MiB, not on the main thread's.
ShellContext produce_context(AssetTable assets)
{
    struct Job {
        AssetTable assets;
        std::optional<ShellContext> context;
    } job{assets, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            // A thread of ours that std::jthread cannot start (it sets no stack size): named here.
            core::set_current_thread_name("app-context");
            auto* job = static_cast<Job*>(data);
            job->context = make_shell_context(job->assets);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        TALVARO_PANIC("the thread producing the application context cannot be started");
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

void check_event_names()
{
    std::set<std::string_view> seen;
    for (const auto name : commands::kTypedEventNames)
        if (!seen.insert(name).second)
            TALVARO_PANIC("the event \"" + std::string(name) + "\" is registered twice");
}

}  // namespace

Shell::Shell(ShellContext context, StateRegistry& states, commands::CommandDispatcher& dispatcher,
             core::TaskRunner& task_runner)
    : context_(std::move(context)), states_(states), dispatcher_(dispatcher), task_runner_(task_runner),
      loop_(g_main_loop_new(nullptr, FALSE))
{
}

Shell::~Shell()
{
    *alive_ = nullptr;
    auto windows = std::move(windows_);
    for (auto& record : windows) {
        g_signal_handlers_disconnect_by_data(record.window, this);
        gtk_widget_destroy(GTK_WIDGET(record.window));
    }
    g_main_loop_unref(loop_);
}

GtkWindow* Shell::window(std::string_view label) const
{
    for (const auto& record : windows_)
        if (record.label == label)
            return record.window;
    return nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const
{
    for (const auto& record : windows_)
        if (record.label == label)
            return record.web_view;
    return nullptr;
}

void Shell::add_window(std::string label, GtkWindow* window, WebKitWebView* web_view,
                       std::shared_ptr<WebViewBridge> bridge)
{
    windows_.push_back({std::move(label), window, web_view, std::move(bridge)});
    g_signal_connect(window, "delete-event", G_CALLBACK(&Shell::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_destroy), this);
}

gboolean Shell::on_delete(GtkWidget* window, GdkEvent*, gpointer self)
{
    auto& shell = *static_cast<Shell*>(self);
    for (const auto& record : shell.windows_)
        if (GTK_WIDGET(record.window) == window)
            // TRUE holds the close back.
            return handle_event(shell, {RunEvent::Kind::CloseRequested, record.label}) ? TRUE : FALSE;
    return FALSE;
}

void Shell::on_destroy(GtkWidget* window, gpointer self)
{
    auto& shell = *static_cast<Shell*>(self);
    std::erase_if(shell.windows_, [window](const auto& record) { return GTK_WIDGET(record.window) == window; });
    // The last window gone raises the exit request; with no main window it passes.
    if (shell.windows_.empty())
        shell.request_exit(0);
}

void Shell::request_exit(int code)
{
    if (!on_main_thread()) {
        post([code](Shell& shell) { shell.request_exit(code); });
        return;
    }
    if (handle_event(*this, {RunEvent::Kind::ExitRequested, {}}))
        return;
    terminate(code);
}

void Shell::terminate(int code)
{
    if (!on_main_thread()) {
        post([code](Shell& shell) { shell.terminate(code); });
        return;
    }
    if (!exit_code_)
        exit_code_ = code;
    if (g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
}

void Shell::post(std::function<void(Shell&)> work)
{
    std::weak_ptr<Shell*> alive = alive_;
    detail::post_to_main_loop([alive, work = std::move(work)] {
        if (const auto shell = alive.lock(); shell && *shell)
            work(**shell);
    });
}

void Shell::when_loop_ends(std::function<void()> work)
{
    loop_end_work_.push_back(std::move(work));
}

int Shell::run_loop()
{
    if (!exit_code_)
        g_main_loop_run(loop_);
    for (const auto& work : loop_end_work_)
        work();
    return exit_code_.value_or(0);
}

int run(SetupStep setup, RunOptions options)
{
    // 1. The commands' dispatcher over the task runner its task bodies run on, and the typed events.
    check_event_names();
    core::TaskRunner task_runner;
    commands::CommandDispatcher dispatcher(task_runner);
    // 2. The exit mark, before the loop starts.
    StateRegistry states;
    core::discard(states.manage(std::make_shared<ApplicationExitState>()));  // the first registration
    // 3. The context.
    auto context = produce_context(options.assets.value_or(embedded_assets()));
    // 4. The shell application.
    if (!gtk_init_check(nullptr, nullptr))
        TALVARO_PANIC("failed to build Talvaro: the display cannot be opened");
    Shell shell(std::move(context), states, dispatcher, task_runner);
    bind_application_exit_command(dispatcher, shell);
    // A stop signal is the system's own termination, as it was before there was a window.
    const auto on_signal = +[](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->terminate(0);
        return G_SOURCE_CONTINUE;
    };
    const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &shell);
    const guint terminate = g_unix_signal_add(SIGTERM, on_signal, &shell);

    // 5. The set-up step once the loop is ready, then the loop until the application ends.
    struct Ready {
        Shell* shell;
        SetupStep setup;
    } ready{&shell, std::move(setup)};
    const guint ready_source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* ready = static_cast<Ready*>(data);
            if (ready->setup) {
                auto done = ready->setup(*ready->shell);
                if (!done)
                    TALVARO_PANIC(done.error().display());
            }
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);
    const int code = shell.run_loop();
    // Nothing of the loop may call into the shell once it is gone.
    g_source_remove(interrupt);
    g_source_remove(terminate);
    if (auto* source = g_main_context_find_source_by_id(nullptr, ready_source))
        g_source_destroy(source);
    task_runner.shutdown();
    return code;
}

}  // namespace talvaro::shell
