// The process entry: blocks the stop signals, runs the set-up step, and waits for a stop signal.
// Start-up errors become the process's exit here and nowhere else.

#include "app/setup.hpp"
#include "app/shell_hooks.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Until the application has a window, nothing listens to its events and no picker can be shown.
class WindowlessShell final : public talvaro::app::ShellHooks {
    class NoListeners final : public talvaro::commands::EventSink {
    public:
        talvaro::core::Result<void, talvaro::commands::EventEmitError> deliver(std::string_view,
                                                                               const nlohmann::ordered_json&) override
        {
            return {};
        }
    };
    // A picker that cannot be shown answers nothing.
    class NoPicker final : public talvaro::platform::FileDialogs {
    public:
        void choose_files(talvaro::core::OneshotSender<talvaro::platform::FileDialogAnswer>) override {}
        void choose_folders(talvaro::core::OneshotSender<talvaro::platform::FileDialogAnswer>) override {}
    };

public:
    std::shared_ptr<talvaro::commands::EventSink> event_sink() override { return std::make_shared<NoListeners>(); }
    std::shared_ptr<talvaro::platform::FileDialogs> file_dialogs() override { return std::make_shared<NoPicker>(); }
    talvaro::core::Result<void, talvaro::app::ShellError> create_main_window() override { return {}; }
    talvaro::core::Result<void, talvaro::app::ShellError> initialize_theme() override { return {}; }
    talvaro::core::Result<void, talvaro::app::ShellError> install_app_menu() override { return {}; }
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "talvaro: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main()
{
    using namespace talvaro;

    // Blocked before any thread exists, so every later thread inherits the mask and only the
    // wait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Owned here for the whole run; its destructor takes the services down when main returns.
    WindowlessShell shell;
    const auto context = app::setup_application(shell);
    if (!context)
        return fail(context.error().display());

    logging::main_log()->info("app:start", {{"subsystem", "app"}, {"version", std::string(app::kApplicationVersion)}});
    std::printf("Talvaro is running; main log: %s\n", (*context)->main_logger().path().c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {}
    return 0;
}
