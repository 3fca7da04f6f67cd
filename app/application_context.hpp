#pragma once

// The services of one run of the application. main owns the context as a local for the life of
// the process; the context builds the services in the start-up order and tears them down in
// reverse. Whatever needs a service is handed it from here.

#include "agent_persistence/database.hpp"
#include "agent_runtimes/host_tools/host_tool_discovery.hpp"
#include "core/result.hpp"
#include "core/task_runner.hpp"
#include "logging/main_logger.hpp"
#include "main/data_directory.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace talvaro::app {

// Why the application could not start, with the failing step's own error inside.
struct ApplicationStartError {
    std::variant<main::DataDirectoryError, logging::MainLoggerError> cause;

    // The data directory's text, or "the main log could not be opened: " and the log's text.
    std::string display() const;
};

// What tests change; the application keeps the defaults.
struct ApplicationContextOptions {
    main::EnvironmentLookup environment = main::process_environment;
    bool verbose = false;  // echo every main-log line to standard error
    logging::MainLoggerSettings main_logger;
    // Host tool discovery's settings; nothing: no discovery (tests that read the log line by line).
    std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools = agent_runtimes::HostToolDiscoveryOptions{};
};

class ApplicationContext {
public:
    using Options = ApplicationContextOptions;

    // Resolves the application data directory and opens the main log in it, installed as the
    // process-wide main log. The database is not opened here: its state starts empty.
    static core::Result<std::unique_ptr<ApplicationContext>, ApplicationStartError> create(Options options = {});

    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;
    ~ApplicationContext();

    const std::filesystem::path& data_directory() const noexcept { return data_directory_; }
    const logging::ConfiguredLogger& main_logger() const noexcept { return main_logger_.logger(); }
    agent_persistence::DatabaseStateCell& database_state() noexcept { return database_state_; }
    // Runs detached work (command bodies, deliveries, installation); joined before the other
    // services go away.
    core::TaskRunner& task_runner() noexcept { return task_runner_; }

private:
    ApplicationContext(std::filesystem::path data_directory, logging::MainLoggerInstallation main_logger,
                       std::optional<agent_runtimes::HostToolDiscoveryOptions> host_tools);

    // In the start-up order; the destructor takes them down in reverse (see there for why).
    const std::filesystem::path data_directory_;
    logging::MainLoggerInstallation main_logger_;
    agent_persistence::DatabaseStateCell database_state_;
    core::TaskRunner task_runner_;
    // Started on the task runner right after the main log is opened; installed for the process.
    agent_runtimes::HostToolDiscoveryInstallation host_tool_discovery_;
};

}  // namespace talvaro::app
