#include "app/setup.hpp"

#include "agent_installation/installer/node_runtime.hpp"
#include "agent_installation/installer/utils/get_agent_base_dir.hpp"
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_runtimes/agent_client_configuration.hpp"
#include "agent_runtimes/grok/grok_sandbox_configuration.hpp"
#include "agent_runtimes/product_agent_runtimes.hpp"
#include "api_key_storage/api_key_storage.hpp"
#include "app/meeting_resume_setup.hpp"
#include "app/setup_agent_installation.hpp"
#include "app/setup_commands.hpp"
#include "commands/application_update.hpp"
#include "commands/update_configuration.hpp"
#include "common_skills/implementation/selected.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "discussion/default_discussion_router.hpp"
#include "discussion/default_discussion_service.hpp"
#include "file_attachment/default_file_attachment_service.hpp"
#include "logging/main_log.hpp"
#include "main/preferences.hpp"
#include "meeting_formation/default_meeting_formation_router.hpp"
#include "meeting_formation/default_meeting_formation_service.hpp"
#include "meeting_formation/model_configuration_service.hpp"
#include "platform/url_opener/gio_url_opener.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace talvaro::app {
namespace {

using StartResult = core::Result<std::unique_ptr<ApplicationContext>, ApplicationStartError>;

// A fatal step once the main log is open: the failure is the log's last line about this run.
StartResult fail_logged(logging::MainLog& log, ApplicationStartError error)
{
    log.error("application panic", {{"subsystem", "app"}, {"message", error.display()}});
    return std::unexpected(std::move(error));
}

// Leftovers of an earlier update installation lie beside the installed bundle; a build outside
// any bundle has none.
void remove_update_leftovers(core::TaskRunner& runner, const std::optional<std::filesystem::path>& executable,
                             std::shared_ptr<logging::MainLog> log)
{
    if (!executable)
        return;
    auto bundle = commands::installed_app(*executable);
    if (!bundle)
        return;
    // Not waited for; a refusal means the runner is already shutting down.
    core::discard(runner.spawn("update-leftovers", [bundle = std::move(*bundle), log](std::stop_token) {
        commands::remove_kept_backups(bundle, *log);
    }));
}

// Grok session folders whose process is gone were left by a run that did not end cleanly.
void sweep_grok_session_temps(const std::filesystem::path& data_directory, logging::MainLog& log)
{
    const auto runtime_directory = data_directory / "agent-runtimes" /
        std::string(agent_runtimes::runtime_directory_name(domain::AgentProductName::GrokBuild));
    if (auto swept = agent_runtimes::grok::sweep_stale_session_temps(runtime_directory, ::getpid()); !swept)
        log.warn("grok:session-temp:sweep-failed", {{"error", swept.error().display()}, {"subsystem", "acp"}});
}

}  // namespace

StartResult setup_application(ShellHooks& shell, ApplicationContextOptions options)
{
    std::unique_ptr<ApplicationContext> owned(new ApplicationContext(shell.event_sink()));
    ApplicationContext& context = *owned;
    core::TaskRunner& runner = *context.task_runner_;
    const auto log = logging::main_log();

    // 1. Typed events: their names are the fixed registry of the command layer, so every emission
    //    from here on finds its name.

    // 2. Update: the service and its start-up task (restore of a kept update, daily checks, status
    //    forwarding). The data directory is only looked up here for the kept update; step 4 judges
    //    whether it can be had.
    auto data_directory = main::application_data_directory(options.environment);
    commands::UpdateConfiguration update_configuration{
        .data_directory = data_directory ? std::optional(*data_directory) : std::nullopt,
        .running_version = std::string(kApplicationVersion),
        .blocking_pool = context.task_runner_,
        .log = log,
        .website = std::move(options.update_website),
        .verifier = {},
    };
    if (options.update_checks) {
        context.update_ =
            commands::initialize(update_configuration, runner, context.events_, log, *options.update_checks);
    } else {
        context.update_ = commands::update_configuration::create_service(update_configuration);
        // A refusal means the runner is already shutting down: there is nothing left to forward to.
        core::discard(
            commands::start_update_status_forwarder(runner, context.update_->subscribe_status(), context.events_, log));
    }

    // 3. Leftovers of an update installation, on the runner, not waited for.
    remove_update_leftovers(runner, options.executable ? options.executable() : commands::running_executable(), log);

    // 4. The application data directory. Until the main log is open (step 7) a failure is told
    //    on standard error only, by the caller.
    if (!data_directory)
        return std::unexpected(ApplicationStartError{std::move(data_directory).error()});
    context.data_directory_ = std::move(*data_directory);

    // 5. The preferences, recorded for the theme; this creates the data directory with all its
    //    parents.
    if (auto preferences = main::initialize_preferences(context.data_directory_); !preferences)
        return std::unexpected(ApplicationStartError{DataDirectoryCreationError{std::move(preferences).error()}});

    // 6. The agents' base directory, recorded for the agent installers.
    if (auto agents = agent_installation::initialize_agent_base_dir(context.data_directory_); !agents)
        return std::unexpected(ApplicationStartError{AgentsDirectoryError{std::move(agents).error()}});

    // 7. The main log, installed as the process-wide one with the panic logger: from here on every
    //    service's lines (and a panic) are written.
    auto main_logger =
        logging::initialize_main_logger(context.data_directory_, options.verbose, std::move(options.main_logger));
    if (!main_logger)
        return std::unexpected(ApplicationStartError{std::move(main_logger).error()});
    context.main_logger_.emplace(std::move(*main_logger));

    // 8. Discovery of the Host's tools, on a task of its own; start-up does not wait for the login
    //    shell. Grok session folders of processes that are gone are swept alongside.
    if (options.host_tools) {
        if (!options.host_tools->log)
            options.host_tools->log = log;
        context.host_tool_discovery_ =
            agent_runtimes::start_host_tool_discovery(runner, context.data_directory_, std::move(*options.host_tools));
    }
    sweep_grok_session_temps(context.data_directory_, *log);

    // 9, 10. The runtime paths: the data directory and the managed Node.js runtime found there.
    context.runtime_paths_ = agent_installation::managed_runtime_paths(context.data_directory_);

    // 11. The API-key store; neither its file nor the secret store is touched yet.
    context.api_key_store_ = api_key_storage::create_persistent_api_key_store(context.data_directory_, log);

    // 12. The one permission and question broker of the process.
    context.broker_ = std::make_shared<agent_client::AgentInteractionBroker>(log);

    // 13. The agent client factory over the runtime paths, the broker and the key store.
    agent_runtimes::ProductAgentRuntimeSettings runtime_settings;
    runtime_settings.log = log;
    agent_runtimes::AgentClientFactorySettings factory_settings;
    factory_settings.runtime = std::make_shared<agent_runtimes::ProductAgentRuntimes>(std::move(runtime_settings));
    factory_settings.log = log;
    factory_settings.task_runner = context.task_runner_;
    context.agent_client_factory_ = std::make_shared<agent_runtimes::DefaultAgentClientFactory>(
        context.runtime_paths_, *context.broker_, context.api_key_store_, std::move(factory_settings));

    // The browser the sign-ins and the interface's web links open, one for the process.
    context.url_opener_ =
        options.url_opener ? std::move(options.url_opener) : std::make_shared<const platform::GioUrlOpener>();

    // 14, 15. Storage and agent installation: the one step whose failure start-up survives; its
    //         commands then answer that it could not be initialized.
    auto installation =
        initialize_agent_installation_commands(context.database_state_,
                                               AgentInstallationSetupInputs{
                                                   .events = context.events_,
                                                   .data_directory = context.data_directory_,
                                                   .runtime_paths = context.runtime_paths_,
                                                   .agent_client_factory = context.agent_client_factory_,
                                                   .api_key_store = context.api_key_store_,
                                                   .url_opener = context.url_opener_,
                                                   .log = log,
                                               });
    context.agent_installation_ = std::make_shared<const commands::AgentInstallationCommandState>(
        installation ? std::move(*installation)
                     : commands::AgentInstallationCommandState::failed_at_start_up(*log, installation.error()));

    // 16. Common skills, from the database handle when the database opened.
    std::shared_ptr<common_skills::CommonSkillsService> common_skills =
        std::make_shared<common_skills::CommonSkillsServiceImplementation>(context.database_state_.require_database());
    context.common_skills_ = std::make_shared<const commands::CommonSkillsCommandState>(common_skills);

    // 17. Meeting persistence, stamped with the start-up time.
    auto persistence =
        meeting_transcript_persistence::create_meeting_persistence(agent_persistence::current_timestamp());
    if (!persistence)
        return fail_logged(*log, ApplicationStartError{std::move(persistence).error()});
    context.persistence_ = std::move(*persistence);
    const auto& active_persistence = context.persistence_.active_meeting_persistence;

    // 18, 19. Meeting history and model configurations.
    context.meeting_history_ = std::make_shared<const commands::MeetingHistoryCommandState>(
        context.persistence_.meeting_history_query, context.persistence_.meeting_history_service);
    context.model_configuration_ = std::make_shared<meeting_formation::DefaultModelConfigurationService>(
        context.persistence_.model_configuration_persistence);
    context.model_configuration_state_ =
        std::make_shared<const commands::ModelConfigurationCommandState>(context.model_configuration_);

    // 20, 21. Persistence errors reach the interface; the listener id is not needed later.
    core::discard(active_persistence->on_persistence_error(
        [events = context.events_](const meeting_transcript_persistence::ActiveMeetingPersistenceError& error) {
            commands::emit_persistence_error(events, error);
        }));
    context.persistence_state_ = std::make_shared<const commands::PersistenceCommandState>(active_persistence);

    // 22. The recall of running meetings, the session registry, the meeting cache and the
    //     shared-directory sandbox, all empty.
    context.recall_ = std::make_shared<meeting_formation::ActiveMeetingRecall>();
    context.meeting_operations_ = std::make_shared<commands::MeetingOperations>();
    context.sessions_ = std::make_shared<agents::ActiveAgentSessionRegistry>();
    context.meetings_ = std::make_shared<domain::MeetingCache>();
    context.sandbox_ = std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>();

    // 23. Workspace files and shared directories; the pickers are the shell's.
    context.file_dialogs_ = shell.file_dialogs();
    context.application_restart_ = shell.application_restart();
    context.workspace_files_ = std::make_shared<const commands::AgentWorkspaceFileCommandState>(
        context.meetings_, context.data_directory_, context.sandbox_);
    context.shared_directories_ = std::make_shared<const commands::SharedDirectoryCommandState>(context.sandbox_);

    // 24. Meeting formation.
    context.formation_ = meeting_formation::DefaultMeetingFormationService::with_components(
        context.agent_client_factory_, context.sessions_, context.sandbox_, common_skills, log);

    // 25. Meeting termination.
    context.termination_ = std::make_shared<meeting_formation::MeetingTerminationService>(
        context.meetings_, context.formation_, active_persistence, context.recall_);
    context.termination_state_ = std::make_shared<const commands::MeetingTerminationCommandState>(context.termination_);

    // 26. Member rejoin.
    context.rejoin_state_ = std::make_shared<const commands::MemberRejoinCommandState>(
        std::make_shared<meeting_formation::MemberRejoinService>(context.formation_, context.meetings_, context.recall_,
                                                                 log));

    // 27. Resuming a saved meeting is not available in this build.
    meeting_resume_setup::initialize(context.recall_, context.formation_, context.meetings_);

    // 28. The formation router; its background preparations run on the context's runner.
    context.formation_router_ = std::make_shared<meeting_formation::DefaultMeetingFormationRouter>(
        context.formation_, context.meetings_, active_persistence, context.task_runner_, log);
    context.formation_state_ =
        std::make_shared<const commands::MeetingFormationCommandState>(context.formation_router_, active_persistence);

    // 29. File attachments, copied into the members' workspaces under the data directory.
    context.file_attachments_ = std::make_shared<file_attachment::DefaultFileAttachmentService>(
        context.data_directory_, context.meetings_,
        std::make_shared<commands::DialogFileSelector>(context.file_dialogs_), context.task_runner_);
    context.file_attachment_state_ =
        std::make_shared<const commands::FileAttachmentCommandState>(context.file_attachments_);

    // 30. The discussion service and its router over the meeting cache.
    context.discussion_service_ =
        std::make_shared<discussion::DefaultDiscussionService>(context.sessions_, context.task_runner_, log);
    context.discussion_router_ = std::make_shared<discussion::DefaultDiscussionRouter>(
        context.discussion_service_, context.meetings_, discussion::DeliveryContext{context.task_runner_, log});
    context.discussion_state_ = std::make_shared<const commands::DiscussionCommandState>(
        commands::DiscussionCommandState{context.recall_, context.discussion_router_, active_persistence});

    // 31, 32. The broker's permission and question listeners, bridged to the interface's events.
    //         A resolution's outcome is recorded on the runner before its event goes out.
    context.permissions_ =
        std::make_shared<commands::PermissionRequestCommandState>(commands::PermissionRequestCommandState::connect(
            context.broker_, commands::permission_request_listener(context.events_),
            commands::permission_resolution_listener(context.events_, active_persistence, &runner)));
    context.questions_ = std::make_shared<commands::AgentQuestionCommandState>(
        commands::connect_agent_questions(context.events_, context.broker_));

    // Every command body is bound before the window exists, so the interface's first call finds
    // its service.
    context.commands_ = &shell.dispatcher();
    std::vector<std::string_view> bound_before;
    for (const auto& signature : commands::command_signatures())
        if (context.commands_->is_bound(signature.name))
            bound_before.push_back(signature.name);
    bind_application_commands(context);
    for (const auto& signature : commands::command_signatures())
        if (context.commands_->is_bound(signature.name) &&
            std::ranges::find(bound_before, signature.name) == bound_before.end())
            context.bound_commands_.push_back(signature.name);

    // 33-36. The main window (hidden until its page has loaded), the theme, the menu.
    if (auto window = shell.create_main_window(); !window)
        return fail_logged(
            *log,
            ApplicationStartError{ShellError{"the main window could not be created: " + window.error().display()}});
    if (auto theme = shell.initialize_theme(); !theme)
        return fail_logged(
            *log, ApplicationStartError{ShellError{"the theme could not be applied: " + theme.error().display()}});
    if (auto menu = shell.install_app_menu(); !menu)
        return fail_logged(*log,
                           ApplicationStartError{
                               ShellError{"the application menu could not be installed: " + menu.error().display()}});
    return owned;
}

}  // namespace talvaro::app
