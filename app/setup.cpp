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
template <class Step>
Step logged(logging::MainLog& log, Step step)
{
    if (!step)
        log.error("application panic", {{"subsystem", "app"}, {"message", step.error().display()}});
    return step;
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
    std::unique_ptr<ApplicationContext> context(new ApplicationContext(shell.event_sink()));
    TRY(context->set_up(shell, std::move(options)));
    return context;
}

ApplicationContext::StepResult ApplicationContext::set_up(ShellHooks& shell, ApplicationContextOptions options)
{
    // 1. Typed events: their names are the fixed registry of the command layer, so every emission
    //    from here on finds its name.

    // 2, 3. The update, then the leftovers of an earlier update installation. The data directory
    //       is only looked up here for the kept update; step 4 judges whether it can be had.
    auto data_directory = main::application_data_directory(options.environment);
    start_update(data_directory, options);
    remove_update_leftovers(options.executable ? options.executable() : commands::running_executable());

    // 4-7. Until the main log is open a failure is told on standard error only, by the caller.
    TRY(prepare_data_directory(std::move(data_directory)));
    TRY(open_main_log(options));

    // 8-13. The Host's tools, the runtime paths, the key store, the broker and the agent client
    //       factory; then the browser the sign-ins and the interface's web links open.
    start_host_tool_discovery(std::move(options.host_tools));
    build_agent_client_factory();
    choose_url_opener(std::move(options.url_opener));

    // 14-16. Storage and agent installation, the one step whose failure start-up survives, then
    //        common skills from its database.
    initialize_agent_installation();
    auto common_skills = build_common_skills();

    // 17-21. Meeting persistence and the states over it.
    TRY(logged(*log_, compose_persistence()));
    connect_persistence_errors();

    // 22-30. The meetings' registries and services.
    create_meeting_registries();
    build_workspace_files(shell);
    build_formation_service(std::move(common_skills));
    build_termination_and_rejoin();
    build_formation_router();
    build_file_attachments();
    build_discussion();

    // 31, 32. The broker's listeners; then every command body is bound before the window exists,
    //         so the interface's first call finds its service.
    connect_broker_bridges();
    bind_commands(shell);

    // 33-36. The main window, the theme and the menu, last.
    return logged(*log_, open_main_window(shell));
}

// The service and its start-up task (restore of a kept update, daily checks, status forwarding).
void ApplicationContext::start_update(
    const core::Result<std::filesystem::path, main::DataDirectoryError>& data_directory,
    ApplicationContextOptions& options)
{
    commands::UpdateConfiguration update_configuration{
        .data_directory = data_directory ? std::optional(*data_directory) : std::nullopt,
        .running_version = std::string(kApplicationVersion),
        .blocking_pool = task_runner_,
        .log = log_,
        .website = std::move(options.update_website),
        .verifier = {},
    };
    if (options.update_checks) {
        update_ = commands::initialize(update_configuration, *task_runner_, events_, log_, *options.update_checks);
        return;
    }
    update_ = commands::update_configuration::create_service(update_configuration);
    // A refusal means the runner is already shutting down: there is nothing left to forward to.
    core::discard(commands::start_update_status_forwarder(*task_runner_, update_->subscribe_status(), events_, log_));
}

// Leftovers of an earlier update installation lie beside the installed bundle; a build outside
// any bundle has none. Removed on the runner, not waited for.
void ApplicationContext::remove_update_leftovers(const std::optional<std::filesystem::path>& executable)
{
    if (!executable)
        return;
    auto bundle = commands::installed_app(*executable);
    if (!bundle)
        return;
    // Not waited for; a refusal means the runner is already shutting down.
    core::discard(task_runner_->spawn("update-leftovers", [bundle = std::move(*bundle), log = log_](std::stop_token) {
        commands::remove_kept_backups(bundle, *log);
    }));
}

// 4. The application data directory; 5. the preferences, recorded for the theme, which creates
// the directory with all its parents; 6. the agents' base directory, recorded for the agent
// installers.
ApplicationContext::StepResult
ApplicationContext::prepare_data_directory(core::Result<std::filesystem::path, main::DataDirectoryError> data_directory)
{
    if (!data_directory)
        return std::unexpected(ApplicationStartError{std::move(data_directory).error()});
    data_directory_ = std::move(*data_directory);
    if (auto preferences = main::initialize_preferences(data_directory_); !preferences)
        return std::unexpected(ApplicationStartError{DataDirectoryCreationError{std::move(preferences).error()}});
    if (auto agents = agent_installation::initialize_agent_base_dir(data_directory_); !agents)
        return std::unexpected(ApplicationStartError{AgentsDirectoryError{std::move(agents).error()}});
    return {};
}

// 7. The main log, installed as the process-wide one with the panic logger: from here on every
// service's lines (and a panic) are written.
ApplicationContext::StepResult ApplicationContext::open_main_log(ApplicationContextOptions& options)
{
    auto main_logger =
        logging::initialize_main_logger(data_directory_, options.verbose, std::move(options.main_logger));
    if (!main_logger)
        return std::unexpected(ApplicationStartError{std::move(main_logger).error()});
    main_logger_.emplace(std::move(*main_logger));
    return {};
}

// 8. Discovery of the Host's tools, on a task of its own; start-up does not wait for the login
// shell. Grok session folders of processes that are gone are swept alongside.
void ApplicationContext::start_host_tool_discovery(std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools)
{
    if (host_tools) {
        if (!host_tools->log)
            host_tools->log = log_;
        host_tool_discovery_ =
            agent_runtimes::start_host_tool_discovery(*task_runner_, data_directory_, std::move(*host_tools));
    }
    sweep_grok_session_temps(data_directory_, *log_);
}

// 9, 10. The runtime paths: the data directory and the managed Node.js runtime found there.
// 11. The API-key store; neither its file nor the secret store is touched yet.
// 12. The one permission and question broker of the process.
// 13. The agent client factory over the runtime paths, the broker and the key store.
void ApplicationContext::build_agent_client_factory()
{
    runtime_paths_ = agent_installation::managed_runtime_paths(data_directory_);
    api_key_store_ = api_key_storage::create_persistent_api_key_store(data_directory_, log_);
    broker_ = std::make_shared<agent_client::AgentInteractionBroker>(log_);

    agent_runtimes::ProductAgentRuntimeSettings runtime_settings;
    runtime_settings.log = log_;
    agent_runtimes::AgentClientFactorySettings factory_settings;
    factory_settings.runtime = std::make_shared<agent_runtimes::ProductAgentRuntimes>(std::move(runtime_settings));
    factory_settings.log = log_;
    factory_settings.task_runner = task_runner_;
    agent_client_factory_ = std::make_shared<agent_runtimes::DefaultAgentClientFactory>(
        runtime_paths_, *broker_, api_key_store_, std::move(factory_settings));
}

// The browser the sign-ins and the interface's web links open, one for the process.
void ApplicationContext::choose_url_opener(std::shared_ptr<const platform::UrlOpener> url_opener)
{
    url_opener_ = url_opener ? std::move(url_opener) : std::make_shared<const platform::GioUrlOpener>();
}

// 14, 15. Storage and agent installation: the one step whose failure start-up survives; its
// commands then answer that it could not be initialized.
void ApplicationContext::initialize_agent_installation()
{
    auto installation = initialize_agent_installation_commands(database_state_,
                                                               AgentInstallationSetupInputs{
                                                                   .events = events_,
                                                                   .data_directory = data_directory_,
                                                                   .runtime_paths = runtime_paths_,
                                                                   .agent_client_factory = agent_client_factory_,
                                                                   .api_key_store = api_key_store_,
                                                                   .url_opener = url_opener_,
                                                                   .log = log_,
                                                               });
    agent_installation_ = std::make_shared<const commands::AgentInstallationCommandState>(
        installation
            ? std::move(*installation)
            : commands::AgentInstallationCommandState::failed_at_start_up(*log_, installation.error().display()));
}

// 16. Common skills, from the database handle when the database opened.
std::shared_ptr<common_skills::CommonSkillsService> ApplicationContext::build_common_skills()
{
    std::shared_ptr<common_skills::CommonSkillsService> common_skills =
        std::make_shared<common_skills::CommonSkillsServiceImplementation>(database_state_.require_database());
    common_skills_ = std::make_shared<const commands::CommonSkillsCommandState>(common_skills);
    return common_skills;
}

// 17. Meeting persistence, stamped with the start-up time; 18, 19. meeting history and model
// configurations over it.
ApplicationContext::StepResult ApplicationContext::compose_persistence()
{
    auto persistence =
        meeting_transcript_persistence::create_meeting_persistence(agent_persistence::current_timestamp());
    if (!persistence)
        return std::unexpected(ApplicationStartError{std::move(persistence).error()});
    persistence_ = std::move(*persistence);
    meeting_history_ = std::make_shared<const commands::MeetingHistoryCommandState>(
        persistence_.meeting_history_query, persistence_.meeting_history_service);
    model_configuration_ = std::make_shared<meeting_formation::DefaultModelConfigurationService>(
        persistence_.model_configuration_persistence);
    model_configuration_state_ = std::make_shared<const commands::ModelConfigurationCommandState>(model_configuration_);
    return {};
}

// 20, 21. Persistence errors reach the interface; the listener id is not needed later.
void ApplicationContext::connect_persistence_errors()
{
    const auto& active_persistence = persistence_.active_meeting_persistence;
    core::discard(active_persistence->on_persistence_error(
        [events = events_](const meeting_transcript_persistence::ActiveMeetingPersistenceError& error) {
            commands::emit_persistence_error(events, error);
        }));
    persistence_state_ = std::make_shared<const commands::PersistenceCommandState>(active_persistence);
}

// 22. The recall of running meetings, the session registry, the meeting cache and the
// shared-directory sandbox, all empty.
void ApplicationContext::create_meeting_registries()
{
    recall_ = std::make_shared<meeting_formation::ActiveMeetingRecall>();
    meeting_operations_ = std::make_shared<commands::MeetingOperations>();
    sessions_ = std::make_shared<agents::ActiveAgentSessionRegistry>();
    meetings_ = std::make_shared<domain::MeetingCache>();
    sandbox_ = std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>();
}

// 23. Workspace files and shared directories; the pickers are the shell's.
void ApplicationContext::build_workspace_files(ShellHooks& shell)
{
    file_dialogs_ = shell.file_dialogs();
    application_restart_ = shell.application_restart();
    workspace_files_ =
        std::make_shared<const commands::AgentWorkspaceFileCommandState>(meetings_, data_directory_, sandbox_);
    shared_directories_ = std::make_shared<const commands::SharedDirectoryCommandState>(sandbox_);
}

// 24. Meeting formation.
void ApplicationContext::build_formation_service(std::shared_ptr<common_skills::CommonSkillsService> common_skills)
{
    formation_ = meeting_formation::DefaultMeetingFormationService::with_components(
        agent_client_factory_, sessions_, sandbox_, std::move(common_skills), log_);
}

// 25. Meeting termination; 26. member rejoin; 27. resuming a saved meeting, which is not
// available in this build.
void ApplicationContext::build_termination_and_rejoin()
{
    const auto& active_persistence = persistence_.active_meeting_persistence;
    termination_ = std::make_shared<meeting_formation::MeetingTerminationService>(meetings_, formation_,
                                                                                  active_persistence, recall_);
    termination_state_ = std::make_shared<const commands::MeetingTerminationCommandState>(termination_);
    rejoin_state_ = std::make_shared<const commands::MemberRejoinCommandState>(
        std::make_shared<meeting_formation::MemberRejoinService>(formation_, meetings_, recall_, log_));
    meeting_resume_setup::initialize(recall_, formation_, meetings_);
}

// 28. The formation router; its background preparations run on the context's runner.
void ApplicationContext::build_formation_router()
{
    const auto& active_persistence = persistence_.active_meeting_persistence;
    formation_router_ = std::make_shared<meeting_formation::DefaultMeetingFormationRouter>(
        formation_, meetings_, active_persistence, task_runner_, log_);
    formation_state_ =
        std::make_shared<const commands::MeetingFormationCommandState>(formation_router_, active_persistence);
}

// 29. File attachments, copied into the members' workspaces under the data directory.
void ApplicationContext::build_file_attachments()
{
    file_attachments_ = std::make_shared<file_attachment::DefaultFileAttachmentService>(
        data_directory_, meetings_, std::make_shared<commands::DialogFileSelector>(file_dialogs_), task_runner_);
    file_attachment_state_ = std::make_shared<const commands::FileAttachmentCommandState>(file_attachments_);
}

// 30. The discussion service and its router over the meeting cache.
void ApplicationContext::build_discussion()
{
    discussion_service_ = std::make_shared<discussion::DefaultDiscussionService>(sessions_, task_runner_, log_);
    discussion_router_ = std::make_shared<discussion::DefaultDiscussionRouter>(
        discussion_service_, meetings_, discussion::DeliveryContext{task_runner_, log_});
    discussion_state_ = std::make_shared<const commands::DiscussionCommandState>(
        commands::DiscussionCommandState{recall_, discussion_router_, persistence_.active_meeting_persistence});
}

// 31, 32. The broker's permission and question listeners, bridged to the interface's events. A
// resolution's outcome is recorded on the runner before its event goes out.
void ApplicationContext::connect_broker_bridges()
{
    permissions_ =
        std::make_shared<commands::PermissionRequestCommandState>(commands::PermissionRequestCommandState::connect(
            broker_, commands::permission_request_listener(events_),
            commands::permission_resolution_listener(events_, persistence_.active_meeting_persistence,
                                                     task_runner_.get())));
    questions_ =
        std::make_shared<commands::AgentQuestionCommandState>(commands::connect_agent_questions(events_, broker_));
}

// Binds the interface's commands to the services; only those it binds itself are unbound again
// when the context goes.
void ApplicationContext::bind_commands(ShellHooks& shell)
{
    commands_ = &shell.dispatcher();
    std::vector<std::string_view> bound_before;
    for (const auto& signature : commands::command_signatures())
        if (commands_->is_bound(signature.name))
            bound_before.push_back(signature.name);
    bind_application_commands(*this);
    for (const auto& signature : commands::command_signatures())
        if (commands_->is_bound(signature.name) &&
            std::ranges::find(bound_before, signature.name) == bound_before.end())
            bound_commands_.push_back(signature.name);
}

// 33-36. The main window (hidden until its page has loaded), the theme, the menu.
ApplicationContext::StepResult ApplicationContext::open_main_window(ShellHooks& shell)
{
    if (auto window = shell.create_main_window(); !window)
        return std::unexpected(ApplicationStartError{ShellError::caused_by(
            ShellErrorKind::MainWindow, "the main window could not be created: " + window.error().display(),
            window.error())});
    if (auto theme = shell.initialize_theme(); !theme)
        return std::unexpected(ApplicationStartError{ShellError::caused_by(
            ShellErrorKind::Theme, "the theme could not be applied: " + theme.error().display(), theme.error())});
    if (auto menu = shell.install_app_menu(); !menu)
        return std::unexpected(ApplicationStartError{ShellError::caused_by(
            ShellErrorKind::Menu, "the application menu could not be installed: " + menu.error().display(),
            menu.error())});
    return {};
}

}  // namespace talvaro::app
