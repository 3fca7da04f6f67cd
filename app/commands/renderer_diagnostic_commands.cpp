#include "commands/renderer_diagnostic_commands.hpp"

#include "commands/renderer_diagnostics.hpp"

namespace talvaro::commands {
namespace {

CommandAnswer nothing_or_refusal(const core::Result<void, CommandError>& result)
{
    if (!result)
        return CommandAnswer::reject(result.error());
    return CommandAnswer::reply(nullptr);
}

}  // namespace

void bind_renderer_diagnostic_commands(CommandDispatcher& dispatcher, std::shared_ptr<logging::MainLog> log)
{
    dispatcher.bind("record_renderer_diagnostic", [log](const CommandArguments& arguments) {
        return nothing_or_refusal(record_renderer_diagnostic_command(*log, arguments.object()));
    });
    dispatcher.bind("record_renderer_lifecycle", [log](const CommandArguments& arguments) {
        return nothing_or_refusal(record_renderer_lifecycle_command(*log, arguments.object()));
    });
}

}  // namespace talvaro::commands
