// The process entry: hands over to the shell's run loop at once. The set-up step builds the
// application's services, then the main window, the theme and the menu; a failed step ends the
// process with its text.

#include "app/application_context.hpp"
#include "app/setup.hpp"
#include "app/shell_hooks.hpp"
#include "commands/preferences.hpp"
#include "logging/main_log.hpp"
#include "shell/app_menu.hpp"
#include "shell/application_exit.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/file_pickers.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace talvaro;

// The theme's and the menu's view of the shell's windows and events.
shell::WebViewWindows shell_windows(shell::Shell& application)
{
    return [&application]() -> std::vector<shell::WebViewWindow> {
        auto* window = application.window("main");
        if (window == nullptr)
            return {};
        return {shell::WebViewWindow{"main", window, application.web_view("main")}};
    };
}

shell::PlainEventEmitter plain_events(shell::Shell& application)
{
    return [events = application.events()](std::string_view name, const nlohmann::ordered_json& payload) {
        return events.emit_named(name, payload);
    };
}

// The set-up step's hooks on the running shell.
class ProductShell final : public app::ShellHooks {
public:
    explicit ProductShell(shell::Shell& application) : application_(application) {}

    std::shared_ptr<commands::EventSink> event_sink() override { return application_.page_events(); }
    commands::CommandDispatcher& dispatcher() override { return application_.dispatcher(); }
    commands::ApplicationRestart application_restart() override
    {
        return {[&application = application_] {
                    if (auto exit = application.states().get<shell::ApplicationExitState>())
                        exit->exit_confirmed.store(true, std::memory_order_release);
                },
                [&application = application_](int code) { application.request_exit(code); }};
    }
    std::shared_ptr<platform::FileDialogs> file_dialogs() override { return shell::make_file_pickers(application_); }

    core::Result<void, shell::ShellError> create_main_window() override
    {
        return shell::create_main_window(application_);
    }

    core::Result<void, shell::ShellError> initialize_theme() override
    {
        auto desktop = std::make_shared<shell::DesktopAppearance>();
        shell::ThemeHost host{shell_windows(application_), plain_events(application_), desktop};
        auto state = shell::initialize_theme(host);
        if (!state)
            return std::unexpected(
                shell::ShellError::caused_by(shell::ShellErrorKind::Theme, state.error().display(), state.error()));
        // The desktop's changes reach the theme only while the state lives; the shell keeps both.
        desktop->set_listener([host, state = std::weak_ptr<shell::ThemeState>(*state)](bool dark) {
            const auto current = state.lock();
            shell::handle_theme_changed(host, current.get(), dark);
        });
        commands::bind_preferences_commands(application_.dispatcher(), host, *state);
        core::discard(application_.states().manage(std::move(desktop)));  // the first registration
        core::discard(application_.states().manage(std::move(*state)));
        return {};
    }

    core::Result<void, shell::ShellError> install_app_menu() override
    {
        auto host = std::make_shared<shell::AppMenuHost>();
        host->version = std::string(application_.context().identity.version);
        host->windows = shell_windows(application_);
        host->emit = plain_events(application_);
        host->log = logging::main_log();
        // The menu's Quit ends the application at once, past the exit confirmation.
        host->quit = [&application = application_] { application.terminate(0); };
        auto menu = shell::install_app_menu(application_.window("main"), application_.web_view("main"), host);
        if (!menu)
            return std::unexpected(
                shell::ShellError::caused_by(shell::ShellErrorKind::Menu, menu.error().display(), menu.error()));
        core::discard(application_.states().manage(std::move(host)));  // the first registration
        return {};
    }

private:
    shell::Shell& application_;
};

core::Result<void, shell::ShellError> setup(shell::Shell& application)
{
    ProductShell hooks(application);
    auto context = app::setup_application(hooks, {});
    // The shell sits below the application and only reports the text, so the step's own error
    // ends here.
    if (!context)
        return std::unexpected(shell::ShellError{context.error().display(), shell::ShellErrorKind::SetUp});
    logging::main_log()->info("app:start",
                              {{"subsystem", "app"}, {"version", std::string(application.context().identity.version)}});
    // Owned by the shell's state objects for the whole run; torn down after the window.
    core::discard(application.states().manage(std::shared_ptr<app::ApplicationContext>(std::move(*context))));
    return {};
}

}  // namespace

int main()
{
    return shell::run(setup);
}
