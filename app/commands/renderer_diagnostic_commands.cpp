#include "commands/renderer_diagnostic_commands.hpp"

#include "commands/renderer_diagnostics.hpp"

namespace talvaro::commands {
void bind_renderer_diagnostic_commands(CommandDispatcher& dispatcher, std::shared_ptr<logging::MainLog> log)
{
    // The registry has read each record with the same reader before the body runs, so these
    // reads cannot fail and the commands cannot either.
    dispatcher.bind("record_renderer_diagnostic", [log](const CommandArguments& arguments) {
        record_renderer_diagnostic(*log, read_renderer_diagnostic(arguments.at("diagnostic")).value());
        return nlohmann::ordered_json(nullptr);
    });
    dispatcher.bind("record_renderer_lifecycle", [log](const CommandArguments& arguments) {
        record_renderer_lifecycle(*log, read_renderer_breadcrumb(arguments.at("breadcrumb")).value());
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace talvaro::commands
