/*
 * Hands the services held by the context to the binding functions, all on the context's one
 * dispatcher. Several groups work on the same object and so see each other's changes: the update
 * and restart commands share the update state, and rejoin and discussion share the meeting
 * operations. The file dialogs likewise serve both the skill picker and the shared directories.
 * Nothing is returned, so no binding failure is reported from here.
 */
#include "app/setup_commands.hpp"

#include "app/setup.hpp"
#include "commands/agent_installation_ipc.hpp"
#include "commands/application_update.hpp"
#include "commands/common_skills.hpp"
#include "commands/common_skills/implementation/disabled/common_skill_picker.hpp"
#include "commands/external_web_links.hpp"
#include "commands/meeting_history_ipc.hpp"
#include "commands/permission_request.hpp"
#include "commands/renderer_diagnostic_commands.hpp"
#include "commands/update_installation.hpp"
#include "logging/main_log.hpp"

namespace talvaro::app {

void bind_application_commands(ApplicationContext& context)
{
    // The context must already hold its dispatcher, which is dereferenced without a check; the
    // services too have to be in place, since they are read here, once, and handed over as they
    // are at this moment.
    auto& dispatcher = *context.commands_;
    commands::bind_update_commands(dispatcher, context.update_);
    // The installer is made here and reachable only through this binding. It gets its own string
    // of the version, as the constant is just a view.
    commands::bind_restart_to_update(
        dispatcher, context.update_,
        std::make_shared<commands::AppBundleUpdateInstaller>(std::string(kApplicationVersion),
                                                             context.application_restart_, logging::main_log()));
    commands::bind_installation_commands(dispatcher, context.agent_installation_);
    commands::bind_common_skills_commands(dispatcher, context.common_skills_,
                                          std::make_shared<commands::DisabledCommonSkillPicker>(context.file_dialogs_));
    commands::bind_meeting_history_commands(dispatcher, context.meeting_history_, context.persistence_state_);
    commands::bind_database_status_command(dispatcher, context.database_state_);
    commands::bind_permission_commands(dispatcher, context.permissions_, context.questions_, logging::main_log());
    commands::bind_renderer_diagnostic_commands(dispatcher, logging::main_log());
    commands::bind_model_configuration_commands(dispatcher, context.model_configuration_state_);
    commands::bind_agent_workspace_file_commands(dispatcher, context.workspace_files_);
    commands::bind_external_web_link_commands(dispatcher, context.url_opener_);
    commands::bind_shared_directory_commands(dispatcher, context.shared_directories_, context.file_dialogs_);
    commands::bind_meeting_termination_commands(dispatcher, context.termination_state_);
    // The event emitter goes to the three groups from here on that take it: rejoin, formation and
    // discussion.
    commands::bind_member_rejoin_commands(dispatcher, context.rejoin_state_, context.meeting_operations_,
                                          context.events_, logging::main_log());
    commands::bind_meeting_formation_commands(dispatcher, context.formation_state_, context.events_,
                                              context.task_runner_);
    commands::bind_file_attachment_commands(dispatcher, context.file_attachment_state_);
    commands::bind_discussion_commands(dispatcher, context.discussion_state_, context.meeting_operations_,
                                       context.events_, logging::main_log());
    // The exit and theme commands are the shell's own: it binds them on the same dispatcher.
}

}  // namespace talvaro::app
