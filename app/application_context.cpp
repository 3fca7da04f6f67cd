#include "app/application_context.hpp"

#include <utility>

namespace talvaro::app {

std::string ApplicationStartError::display() const
{
    if (const auto* directory = std::get_if<main::DataDirectoryError>(&cause))
        return directory->display();
    return "the main log could not be opened: " + std::get<logging::MainLoggerError>(cause).display();
}

// Start-up order, each step needing the ones before it:
// 1. The application data directory: every file of the application lies under it.
// 2. The main log, in that directory, installed as the process-wide main log: from here on the
//    lines of every service (and a panic) are written.
// 3. The database state, empty: the database is opened later into it, by the step that needs it.
// 4. The task runner: detached work may use any service above, so it starts last.
// 5. Host tool discovery, on a task of the runner: start-up does not wait for the login shell.
core::Result<std::unique_ptr<ApplicationContext>, ApplicationStartError> ApplicationContext::create(Options options)
{
    auto data_directory = main::application_data_directory(options.environment);
    if (!data_directory)
        return std::unexpected(ApplicationStartError{std::move(data_directory).error()});
    auto main_logger =
        logging::initialize_main_logger(*data_directory, options.verbose, std::move(options.main_logger));
    if (!main_logger)
        return std::unexpected(ApplicationStartError{std::move(main_logger).error()});
    // The remaining members are built by the constructor, in declaration order.
    return std::unique_ptr<ApplicationContext>(
        new ApplicationContext(std::move(*data_directory), std::move(*main_logger), std::move(options.host_tools)));
}

ApplicationContext::ApplicationContext(std::filesystem::path data_directory,
                                       logging::MainLoggerInstallation main_logger,
                                       std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools)
    : data_directory_(std::move(data_directory)), main_logger_(std::move(main_logger))
{
    if (host_tools)
        host_tool_discovery_ =
            agent_runtimes::start_host_tool_discovery(task_runner_, data_directory_, std::move(*host_tools));
}

// Teardown, the start-up order reversed:
// 1. The task runner stops and joins every task first, while the database state and the main log
//    its tasks use still exist; a task stopping now can still log. A login shell host tool
//    discovery still waits for is killed with its process group.
// 2. The database state lets go of its connection pool once no task can query it any more.
// 3. The main log is uninstalled last (by the member destructors), so that everything above can
//    log on its way out; lines written after it are dropped.
ApplicationContext::~ApplicationContext()
{
    task_runner_.shutdown();
    database_state_.write_state()->pool.reset();
}

}  // namespace talvaro::app
