#include "shell/application_exit.hpp"

#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::shell {
namespace {

constexpr std::string_view kMainWindow = "main";

}  // namespace

std::string_view wire_word(ApplicationExitAction action) noexcept
{
    return action == ApplicationExitAction::Close ? "close" : "quit";
}

std::optional<ApplicationExitAction> read_application_exit_action(const nlohmann::json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& word = value.get_ref<const std::string&>();
    if (word == "close")
        return ApplicationExitAction::Close;
    if (word == "quit")
        return ApplicationExitAction::Quit;
    return std::nullopt;
}

bool handle_event(Shell& shell, const RunEvent& event)
{
    auto* window = shell.window(kMainWindow);
    // Once the main window is gone nothing is held back any more.
    if (window == nullptr)
        return false;
    const auto state = shell.states().get<ApplicationExitState>();
    if (state && state->exit_confirmed.load(std::memory_order_acquire))
        return false;
    ApplicationExitAction action;
    if (event.kind == RunEvent::Kind::ExitRequested)
        action = ApplicationExitAction::Quit;
    else if (event.window_label == kMainWindow)
        action = ApplicationExitAction::Close;
    else
        return false;
    // A hidden or minimised window comes forward for the question.
    gtk_window_present(window);
    // The request stays held back either way; the Host can ask again.
    core::discard(shell.events().emit(commands::TypedEvent::ApplicationExitRequested,
                                      nlohmann::ordered_json(std::string(wire_word(action)))));
    return true;
}

core::Result<void, commands::CommandError> complete_application_exit(Shell& shell, ApplicationExitState& state,
                                                                     ApplicationExitAction action)
{
    if (action == ApplicationExitAction::Quit) {
        state.exit_confirmed.store(true, std::memory_order_release);
        shell.request_exit(0);
        return {};
    }
    if (shell.window(kMainWindow) == nullptr)
        return {};
    // Destroyed from the loop, not inside the page's own message handler; a destroy raises no
    // delete-event, so the page is not asked again. The window is looked up again then: a second
    // confirmation queued meanwhile finds it gone and does nothing.
    shell.post([](Shell& current) {
        if (auto* window = current.window(kMainWindow))
            gtk_widget_destroy(GTK_WIDGET(window));
    });
    return {};
}

void bind_application_exit_command(commands::CommandDispatcher& dispatcher, Shell& shell)
{
    dispatcher.bind("complete_application_exit",
                    [&shell](const commands::CommandArguments& arguments) -> commands::CommandReply {
                        // The registry has checked the word already.
                        const auto action = read_application_exit_action(arguments.at("action"));
                        const auto state = shell.states().get<ApplicationExitState>();
                        if (!action || !state)
                            return std::unexpected(commands::CommandError{"the exit state is not registered"});
                        TRY(complete_application_exit(shell, *state, *action));
                        return nullptr;
                    });
}

}  // namespace talvaro::shell
