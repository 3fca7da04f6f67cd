// Runs the shell with the embedded page and, once the main window is shown, does one thing:
//   close  asks the main window to close, as its close button does, until the process ends
//   quit   raises the exit request in code, until the process ends
//   shown  prints the monotonic time at the moment the window is shown, then ends a second later
//          (time for a benchmark to read the memory of the process and its web processes)
//   fail   fails its set-up step, which ends the process with the step's text
// Each step is printed on standard output, so a test can follow what happened.

#include "shell/main_window.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace talvaro;

std::string mode;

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

void on_shown(GtkWidget*, gpointer data)
{
    auto& application = *static_cast<shell::Shell*>(data);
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
    if (mode != "close" && mode != "quit" && mode != "shown" && mode != "fail") {
        std::fprintf(stderr, "usage: talvaro_shell_driver close|quit|shown|fail\n");
        return 2;
    }
    const int code = shell::run([](shell::Shell& application) -> core::Result<void, shell::ShellError> {
        if (mode == "fail")
            return std::unexpected(shell::ShellError{"the set-up step failed on purpose"});
        auto created = shell::create_main_window(application);
        if (!created)
            return created;
        g_signal_connect_after(application.window("main"), "show", G_CALLBACK(on_shown), &application);
        return {};
    });
    std::printf("exit %d\n", code);
    return code;
}
