// Runs the shell with the embedded page and, once the main window is shown, does one thing:
//   close  asks the main window to close, as its close button does, until the process ends
//   quit   raises the exit request in code, until the process ends
//   shown  prints the monotonic time at the moment the window is shown, then ends a second later
//          (time for a benchmark to read the memory of the process and its web processes)
//   fail   fails its set-up step, which ends the process with the step's text
//   picker opens a file picker from a task that waits for it without a stop token and, once the
//          picker shows, sends itself SIGTERM, as a quit with the picker still open
// Each step is printed on standard output, so a test can follow what happened.

#include "core/task_runner.hpp"
#include "shell/file_pickers.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace talvaro;

std::string mode;
std::shared_ptr<platform::GtkFileDialogs> pickers;

long long monotonic_nanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Asked again every half second: a request made before the page listens goes unheard.
gboolean ask(gpointer data)
{
    auto& application = *static_cast<shell::Shell*>(data);
    auto* window = application.window("main");
    if (window == nullptr)
        return G_SOURCE_REMOVE;
    if (mode == "close")
        gtk_window_close(window);
    else
        application.request_exit(0);
    if (application.window("main") != nullptr && !application.ended())
        std::printf("held\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

bool picker_shown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
        shown = shown || (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)));
    g_list_free(windows);
    return shown;
}

void open_picker(shell::Shell& application)
{
    const bool started = application.task_runner().spawn("picker", [](std::stop_token) {
        auto [sender, receiver] = core::oneshot<platform::FileDialogAnswer>();
        pickers->choose_files(std::move(sender));
        // Only the pickers letting go can end this wait.
        const auto answer = receiver.wait();
        std::printf("picker %s\n", answer ? "answered" : "closed");
        std::fflush(stdout);
    });
    if (!started)
        std::printf("no task\n");
    g_timeout_add(
        10,
        [](gpointer) -> gboolean {
            if (!picker_shown())
                return G_SOURCE_CONTINUE;
            std::printf("picking\n");
            std::fflush(stdout);
            std::raise(SIGTERM);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void on_shown(GtkWidget*, gpointer data)
{
    auto& application = *static_cast<shell::Shell*>(data);
    if (mode == "picker") {
        open_picker(application);
        return;
    }
    if (mode == "shown") {
        std::printf("shown %lld\n", monotonic_nanoseconds());
        std::fflush(stdout);
        g_timeout_add(
            1000,
            [](gpointer data) -> gboolean {
                static_cast<shell::Shell*>(data)->terminate(0);
                return G_SOURCE_REMOVE;
            },
            &application);
        return;
    }
    std::printf("shown\n");
    std::fflush(stdout);
    g_timeout_add(500, ask, &application);
}

}  // namespace

int main(int argc, char** argv)
{
    mode = argc > 1 ? argv[1] : "";
    if (mode != "close" && mode != "quit" && mode != "shown" && mode != "fail" && mode != "picker") {
        std::fprintf(stderr, "usage: talvaro_shell_driver close|quit|shown|fail|picker\n");
        return 2;
    }
    const int code = shell::run([](shell::Shell& application) -> core::Result<void, shell::ShellError> {
        if (mode == "fail")
            return std::unexpected(shell::ShellError{"the set-up step failed on purpose"});
        auto created = shell::create_main_window(application);
        if (!created)
            return created;
        g_signal_connect_after(application.window("main"), "show", G_CALLBACK(on_shown), &application);
        pickers = shell::make_file_pickers(application);
        return {};
    });
    std::printf("exit %d\n", code);
    pickers.reset();
    return code;
}
