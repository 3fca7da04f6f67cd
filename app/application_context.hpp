#pragma once

// The services of one run of the application. The set-up step (app/setup.hpp) makes the context,
// whose own start-up steps build them in the start-up order; the shell owns it for the life of
// the process, and it tears them down in reverse. Whatever needs a service is handed it from here.

#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_persistence/database.hpp"
#include "agent_runtimes/agent_client_factory.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "agent_runtimes/host_tools/host_tool_discovery.hpp"
#include "agents/active_agent_session_registry.hpp"
#include "api_key_storage/api_key_storage_contracts.hpp"
#include "app/shell_hooks.hpp"
#include "application_update/http_website.hpp"
#include "application_update/schedule.hpp"
#include "application_update/service/update_service.hpp"
#include "commands/agent_installation_ipc.hpp"
#include "commands/agent_workspace_files.hpp"
#include "commands/common_skills.hpp"
#include "commands/discussion_ipc_registration.hpp"
#include "commands/events.hpp"
#include "commands/file_attachment.hpp"
#include "commands/formation_ipc_registration.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/meeting_history_ipc.hpp"
#include "commands/meeting_operations.hpp"
#include "commands/meeting_termination.hpp"
#include "commands/model_configuration.hpp"
#include "commands/permission_request.hpp"
#include "commands/rejoin_meeting_member.hpp"
#include "commands/shared_directory_sandbox.hpp"
#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "core/file.hpp"
#include "core/result.hpp"
#include "core/task_runner.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "file_attachment/file_attachment_service.hpp"
#include "logging/main_logger.hpp"
#include "main/data_directory.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_formation/meeting_formation_router.hpp"
#include "meeting_formation/meeting_formation_service.hpp"
#include "meeting_formation/meeting_termination_service.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_service.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"
#include "platform/url_opener/url_opener.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::app {

// The application data directory's folder could not be made.
struct DataDirectoryCreationError {
    core::FileError error;
};

// The agents' base directory could not be made.
struct AgentsDirectoryError {
    core::FileError error;
};

// Why the application could not start, with the failing step's own error inside.
struct ApplicationStartError {
    std::variant<main::DataDirectoryError, DataDirectoryCreationError, AgentsDirectoryError, logging::MainLoggerError,
                 meeting_transcript_persistence::MeetingPersistenceCreationError, ShellError>
        cause;

    // The data directory's text as it is; otherwise the step ("the main log could not be
    // opened: ") followed by its error's text.
    std::string display() const;
};

// What tests change; the application keeps the defaults.
struct ApplicationContextOptions {
    main::EnvironmentLookup environment = main::process_environment;
    bool verbose = false;  // echo every main-log line to standard error
    logging::MainLoggerSettings main_logger;
    // Host tool discovery's settings; nothing: no discovery (tests that read the log line by line).
    std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools = agent_runtimes::HostToolDiscoveryOptions{};
    // The update website the service asks.
    application_update::HttpUpdateWebsiteSettings update_website;
    // The daily checks' schedule, after the kept update is restored; nothing: neither the restore
    // nor any check runs, only the status is forwarded (tests that read the log line by line).
    std::optional<application_update::ScheduleSettings> update_checks = application_update::ScheduleSettings{};
    // The running executable's path, which tells whether this is an installed bundle.
    std::function<std::optional<std::filesystem::path>()> executable;
    // Where provider sign-ins open their pages; null: the desktop's default handler.
    std::shared_ptr<const platform::UrlOpener> url_opener;
};

class ApplicationContext {
public:
    using Options = ApplicationContextOptions;

    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;
    ~ApplicationContext();

    const std::filesystem::path& data_directory() const noexcept { return data_directory_; }
    const logging::ConfiguredLogger& main_logger() const noexcept { return main_logger_->logger(); }
    agent_persistence::DatabaseStateCell& database_state() noexcept { return database_state_; }
    // Runs detached work (command bodies, deliveries, installation); joined before the other
    // services go away.
    core::TaskRunner& task_runner() noexcept { return *task_runner_; }
    // The interface's commands, each bound to the services it calls.
    const commands::CommandDispatcher& commands() const noexcept { return *commands_; }
    const commands::EventEmitter& events() const noexcept { return events_; }

    const std::shared_ptr<application_update::UpdateService>& update_service() const noexcept { return update_; }
    const agent_runtimes::RuntimePaths& runtime_paths() const noexcept { return runtime_paths_; }
    const std::shared_ptr<agent_client::AgentInteractionBroker>& interaction_broker() const noexcept { return broker_; }
    const std::shared_ptr<agent_runtimes::DefaultAgentClientFactory>& agent_client_factory() const noexcept
    {
        return agent_client_factory_;
    }
    const std::shared_ptr<const commands::AgentInstallationCommandState>& agent_installation() const noexcept
    {
        return agent_installation_;
    }
    const meeting_transcript_persistence::MeetingPersistenceServices& persistence() const noexcept
    {
        return persistence_;
    }
    const std::shared_ptr<meeting_formation::ActiveMeetingRecall>& recall() const noexcept { return recall_; }
    const std::shared_ptr<domain::MeetingCache>& meeting_cache() const noexcept { return meetings_; }
    const std::shared_ptr<agents::ActiveAgentSessionRegistry>& session_registry() const noexcept { return sessions_; }
    const std::shared_ptr<common_skills::SharedDirectorySandboxService>& shared_directory_sandbox() const noexcept
    {
        return sandbox_;
    }
    const std::shared_ptr<meeting_formation::MeetingFormationService>& formation_service() const noexcept
    {
        return formation_;
    }
    const std::shared_ptr<meeting_formation::MeetingTerminationService>& termination_service() const noexcept
    {
        return termination_;
    }
    const std::shared_ptr<meeting_formation::MeetingFormationRouter>& formation_router() const noexcept
    {
        return formation_router_;
    }
    const std::shared_ptr<file_attachment::FileAttachmentService>& file_attachments() const noexcept
    {
        return file_attachments_;
    }
    const std::shared_ptr<discussion::DiscussionRouter>& discussion_router() const noexcept
    {
        return discussion_router_;
    }

private:
    // Makes the context and runs its start-up steps; the one way a context comes to be.
    friend core::Result<std::unique_ptr<ApplicationContext>, ApplicationStartError>
    setup_application(ShellHooks& shell, ApplicationContextOptions options);

    explicit ApplicationContext(std::shared_ptr<commands::EventSink> events);

    using StepResult = core::Result<void, ApplicationStartError>;

    // The start-up steps (app/setup.cpp), in the order set_up runs them. A step that answers a
    // result is fatal: set_up returns its error at once and the steps after it do not run.
    StepResult set_up(ShellHooks& shell, ApplicationContextOptions options);
    void start_update(const core::Result<std::filesystem::path, main::DataDirectoryError>& data_directory,
                      ApplicationContextOptions& options);
    void remove_update_leftovers(const std::optional<std::filesystem::path>& executable);
    StepResult prepare_data_directory(core::Result<std::filesystem::path, main::DataDirectoryError> data_directory);
    StepResult open_main_log(ApplicationContextOptions& options);
    void start_host_tool_discovery(std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools);
    void build_agent_client_factory();
    void choose_url_opener(std::shared_ptr<const platform::UrlOpener> url_opener);
    void initialize_agent_installation();
    std::shared_ptr<common_skills::CommonSkillsService> build_common_skills();
    StepResult compose_persistence();
    void connect_persistence_errors();
    void create_meeting_registries();
    void build_workspace_files(ShellHooks& shell);
    void build_formation_service(std::shared_ptr<common_skills::CommonSkillsService> common_skills);
    void build_termination_and_rejoin();
    void build_formation_router();
    void build_file_attachments();
    void build_discussion();
    void connect_broker_bridges();
    void bind_commands(ShellHooks& shell);
    StepResult open_main_window(ShellHooks& shell);

    // Writes to whichever main log is installed: nowhere until the main log opens.
    const std::shared_ptr<logging::MainLog> log_ = logging::main_log();

    // In the start-up order; the destructor takes them down in reverse (see there for why).
    // The runner comes first: the update's tasks start on it before anything else exists.
    std::shared_ptr<core::TaskRunner> task_runner_;
    commands::EventEmitter events_;
    std::shared_ptr<application_update::UpdateService> update_;
    std::filesystem::path data_directory_;
    std::optional<logging::MainLoggerInstallation> main_logger_;
    agent_runtimes::HostToolDiscoveryInstallation host_tool_discovery_;
    agent_runtimes::RuntimePaths runtime_paths_;
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> api_key_store_;
    std::shared_ptr<agent_client::AgentInteractionBroker> broker_;
    std::shared_ptr<agent_runtimes::DefaultAgentClientFactory> agent_client_factory_;
    agent_persistence::DatabaseStateCell database_state_;
    std::shared_ptr<const commands::AgentInstallationCommandState> agent_installation_;
    std::shared_ptr<const commands::CommonSkillsCommandState> common_skills_;
    meeting_transcript_persistence::MeetingPersistenceServices persistence_;
    std::shared_ptr<const commands::MeetingHistoryCommandState> meeting_history_;
    std::shared_ptr<meeting_transcript_persistence::ModelConfigurationService> model_configuration_;
    std::shared_ptr<const commands::PersistenceCommandState> persistence_state_;
    std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall_;
    std::shared_ptr<agents::ActiveAgentSessionRegistry> sessions_;
    std::shared_ptr<domain::MeetingCache> meetings_;
    std::shared_ptr<common_skills::SharedDirectorySandboxService> sandbox_;
    std::shared_ptr<meeting_formation::MeetingFormationService> formation_;
    std::shared_ptr<meeting_formation::MeetingTerminationService> termination_;
    std::shared_ptr<meeting_formation::MeetingFormationRouter> formation_router_;
    std::shared_ptr<file_attachment::FileAttachmentService> file_attachments_;
    std::shared_ptr<discussion::DiscussionService> discussion_service_;
    std::shared_ptr<discussion::DiscussionRouter> discussion_router_;
    std::shared_ptr<commands::PermissionRequestCommandState> permissions_;
    // The command states of the meetings, in the order they are made; the services above live on in them.
    std::shared_ptr<const commands::ModelConfigurationCommandState> model_configuration_state_;
    std::shared_ptr<commands::MeetingOperations> meeting_operations_;
    std::shared_ptr<platform::FileDialogs> file_dialogs_;
    std::shared_ptr<const platform::UrlOpener> url_opener_;
    commands::ApplicationRestart application_restart_;
    std::shared_ptr<const commands::AgentWorkspaceFileCommandState> workspace_files_;
    std::shared_ptr<const commands::SharedDirectoryCommandState> shared_directories_;
    std::shared_ptr<const commands::MeetingTerminationCommandState> termination_state_;
    std::shared_ptr<const commands::MemberRejoinCommandState> rejoin_state_;
    std::shared_ptr<const commands::MeetingFormationCommandState> formation_state_;
    std::shared_ptr<const commands::FileAttachmentCommandState> file_attachment_state_;
    std::shared_ptr<const commands::DiscussionCommandState> discussion_state_;
    std::shared_ptr<commands::AgentQuestionCommandState> questions_;
    // The shell's; the commands bound here are unbound first when the context goes, since their
    // bodies hold handles of the services above.
    commands::CommandDispatcher* commands_ = nullptr;
    std::vector<std::string_view> bound_commands_;

    friend void bind_application_commands(ApplicationContext& context);
};

}  // namespace talvaro::app
