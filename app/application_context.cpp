#include "app/application_context.hpp"

#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace talvaro::app {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// An exception that ended a task leaves an error line; the runner goes on with the next task.
void log_task_failure(std::string_view task, std::string_view what)
{
    logging::main_log()->error("app:task:failed", {{"subsystem", "app"}, {"task", task}, {"error", what}});
}

}  // namespace

std::string ApplicationStartError::display() const
{
    return std::visit(Overloaded{
                          [](const main::DataDirectoryError& error) { return error.display(); },
                          [](const DataDirectoryCreationError& error) {
                              return "the application data directory could not be created: " + error.error.display();
                          },
                          [](const AgentsDirectoryError& error) {
                              return "the agents directory could not be created: " + error.error.display();
                          },
                          [](const logging::MainLoggerError& error) {
                              return "the main log could not be opened: " + error.display();
                          },
                          [](const meeting_transcript_persistence::MeetingPersistenceCreationError& error) {
                              return "the meeting persistence could not be composed: " + error.display();
                          },
                          [](const ShellError& error) { return error.display(); },
                      },
                      cause);
}

ApplicationContext::ApplicationContext(std::shared_ptr<commands::EventSink> events)
    : task_runner_(std::make_shared<core::TaskRunner>(log_task_failure)), events_(std::move(events))
{
}

// Teardown, the start-up order reversed:
// 1. The task runner stops and joins every task first, while every service and the main log its
//    tasks use still exist; a task stopping now can still log. The update's forwarder and checks,
//    command bodies, meeting preparations and deliveries end here; a login shell host tool
//    discovery still waits for is killed with its process group.
// 2. The database state lets go of its connection pool; the services holding their own handle of
//    it keep it until they go.
// 3. The members go in reverse order (the command bodies first): the broker's bridges
//    unsubscribe, the meeting and discussion services stop their agents' clients, the services
//    close the database, and the main log is uninstalled late, so that everything above can log
//    on its way out; lines written after it are dropped.
ApplicationContext::~ApplicationContext()
{
    if (commands_ != nullptr)
        for (const auto name : bound_commands_)
            commands_->unbind(name);
    task_runner_->shutdown();
    database_state_.write_state()->pool.reset();
}

}  // namespace talvaro::app
