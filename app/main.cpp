// The process entry: hands over to the shell's run loop at once. The set-up step builds the
// application's services, then the main window; a failed step ends the process with its text.

#include "app/application_context.hpp"
#include "logging/main_log.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

using namespace talvaro;

core::Result<void, shell::ShellError> setup_application(shell::Shell& application)
{
    // Owned by the shell's state objects for the whole run; torn down after the window.
    auto context = app::ApplicationContext::create();
    if (!context)
        return std::unexpected(shell::ShellError{context.error().display()});
    core::discard(application.states().manage(std::shared_ptr<app::ApplicationContext>(std::move(*context))));
    logging::main_log()->info("app:start",
                              {{"subsystem", "app"}, {"version", std::string(application.context().identity.version)}});

    auto window = shell::create_main_window(application);
    if (!window)
        return std::unexpected(window.error());
    // The theme is applied and the application menu installed here, on
    // application.window("main") and application.web_view("main"), once the window exists.
    return {};
}

}  // namespace

int main()
{
    return shell::run(setup_application);
}
