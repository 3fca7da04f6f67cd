/*
 * Runs the whole application set-up on a temporary directory with a recording shell, then checks
 * the context it returns, the log file it leaves and the errors it reports. The main log is one
 * per process, so a test that looks at what teardown leaves closes the context's scope first and
 * reads the log file afterwards. The failure tests check that a start that did not succeed neither
 * leaves a log installed nor removes one that belongs to another context.
 */
#include "agent_persistence/agent_installation_repository.hpp"
#include "app/application_context.hpp"
#include "app/setup.hpp"
#include "app/tests/recording_shell.hpp"
#include "core/oneshot.hpp"
#include "logging/main_log.hpp"
#include "support/eventually.hpp"
#include "support/must_happen.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::app {
namespace {

using testing::log_lines;
using testing::log_messages;

using namespace std::chrono_literals;
using nlohmann::json;

// The fixture's shell outlives the contexts, which are locals of the test bodies. dir_ is
// initialised from temp_ and has to stay declared after it.
class ApplicationContextTest : public ::testing::Test {
protected:
    // The application's data directory is `directory`, as TALVARO_DATA_DIR would make it.
    static ApplicationContext::Options options_for(const std::filesystem::path& directory)
    {
        return testing::quiet_options(directory);
    }

    // A failed set-up is reported here with its error text and comes back as null, because a fatal
    // assertion cannot be used in a function that returns a value. Callers therefore assert on the
    // pointer before using it.
    std::unique_ptr<ApplicationContext> create()
    {
        auto context = setup_application(shell_, options_for(dir_));
        EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().display());
        return context ? std::move(*context) : nullptr;
    }

    testing::RecordingShell shell_;
    test_support::TempDir temp_{"talvaro-app"};
    const std::filesystem::path dir_ = temp_.path();
};

TEST_F(ApplicationContextTest, OpensTheMainLogInItsDataDirectoryAndInstallsIt)
{
    const auto context = create();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->data_directory(), dir_);
    EXPECT_EQ(context->main_logger().path(), dir_ / "logs/main.log");
    EXPECT_TRUE(logging::main_logger_initialized());

    logging::main_log()->info("app:test", {{"subsystem", "app"}});
    // The comparison is with the complete log, so it also fails if set-up under the quiet options
    // starts writing a line of its own.
    EXPECT_EQ(log_messages(dir_), std::vector<std::string>{"app:test"});
}

TEST_F(ApplicationContextTest, StartsHostToolDiscoveryOnceTheMainLogIsOpen)
{
    auto options = options_for(dir_);
    // The quiet options switch discovery off, and this switches it back on. The fixed HOME and
    // PATH keep the result independent of the machine that runs the test.
    options.host_tools.emplace();
    options.host_tools->environment = std::map<std::string, std::string>{{"HOME", dir_.string()}, {"PATH", "/usr/bin"}};
    {
        auto context = setup_application(shell_, std::move(options));
        ASSERT_TRUE(context.has_value());
        EXPECT_EQ(agent_runtimes::current_host_tool_snapshot()->command_directories,
                  std::vector<std::filesystem::path>{"/usr/bin"});
    }
    EXPECT_EQ(log_messages(dir_), std::vector<std::string>{"toolchain:host-tools:discovered"});
    // Discovery's result is process-wide and has to be empty again once the context is gone, or it
    // would leak into later tests.
    EXPECT_TRUE(agent_runtimes::current_host_tool_snapshot()->command_directories.empty());
}

TEST_F(ApplicationContextTest, DestroyingItUninstallsTheMainLog)
{
    {
        const auto context = create();
        ASSERT_NE(context, nullptr);
        logging::main_log()->info("while the context lives");
    }
    EXPECT_FALSE(logging::main_logger_initialized());
    // Logging without an installed main log must stay harmless: the call returns and its line does
    // not reach the file.
    logging::main_log()->info("after the context");
    EXPECT_EQ(log_messages(dir_), std::vector<std::string>{"while the context lives"});
}

TEST_F(ApplicationContextTest, DestroyingItStopsAndJoinsItsTasksWhileTheMainLogIsStillOpen)
{
    // These locals are declared outside the inner scope because the task captures them by
    // reference and runs until the context's destructor has joined it.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool started = false;
    std::atomic<bool> saw_stop{false};
    {
        const auto context = create();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->task_runner().spawn([&](std::stop_token token) {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // The predicate is never true, so only a stop request ends this wait. The wait takes a
            // stop token, which is why the condition variable is the _any kind.
            changed.wait(lock, token, [] { return false; });
            lock.unlock();
            // Let the teardown's join have to wait for this task.
            std::this_thread::sleep_for(20ms);
            // This line is written after the stop request, so it reaches the file only if teardown
            // joins the tasks before it closes the log.
            logging::main_log()->info("task:stopped");
            // Set as the task's last action, so reading true after the scope shows that the whole
            // body ran, not just that a stop was requested.
            saw_stop = token.stop_requested();
        }));
        // Waiting for `started` makes sure teardown meets a running task. The lock is declared
        // after the context and so is released before the context's destructor runs; if it were
        // still held, the task could not retake the mutex to leave its wait, and the join would
        // hang.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test_support::kMustHappen, [&] { return started; }));
    }
    EXPECT_TRUE(saw_stop);  // the task had ended when the destructor returned
    EXPECT_EQ(log_messages(dir_), std::vector<std::string>{"task:stopped"});
}

TEST_F(ApplicationContextTest, AnExceptionEndingATaskIsAnErrorLineAndLaterTasksStillRun)
{
    const auto context = create();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->task_runner().spawn("doomed", [](std::stop_token) { throw std::runtime_error("boom"); }));
    auto [tx, rx] = core::oneshot<bool>();
    // The shared pointer keeps the lambda copyable while the one sender stays usable from inside
    // it.
    auto sender = std::make_shared<core::OneshotSender<bool>>(std::move(tx));
    ASSERT_TRUE(context->task_runner().spawn([sender](std::stop_token) { core::discard(sender->send(true)); }));
    EXPECT_EQ(rx.wait_for(test_support::kMustHappen), true);

    // Looks the line up afresh on each call. The second task's answer says nothing about when the
    // first task's error line reaches the file, hence the polling below.
    const auto failed = [&] {
        for (const auto& line : log_lines(dir_))
            if (line["message"] == "app:task:failed")
                return std::optional<json>(line);
        return std::optional<json>();
    };
    ASSERT_TRUE(test_support::eventually([&] { return failed().has_value(); }));
    const auto line = *failed();
    EXPECT_EQ(line["level"], "error");
    // The whole object is compared: `task` is the name given to spawn, `error` the exception's own
    // text, and no other field may appear.
    EXPECT_EQ(line["meta"], (json{{"subsystem", "app"}, {"task", "doomed"}, {"error", "boom"}}));
}

TEST_F(ApplicationContextTest, OpensTheDatabaseWithAMissingRecordForEachProduct)
{
    const auto context = create();
    ASSERT_NE(context, nullptr);
    const auto pool = context->database_state().require_database();
    ASSERT_TRUE(pool.has_value());
    const auto status = context->database_state().get_database_status();
    EXPECT_TRUE(status.initialized);
    EXPECT_EQ(status.phase, std::nullopt);
    EXPECT_EQ(status.database_path, dir_ / "talvaro.sqlite");
    for (const auto product :
         {domain::AgentProductName::ClaudeCode, domain::AgentProductName::Codex, domain::AgentProductName::GrokBuild}) {
        // Two separate outcomes: value() throws if the query fails, while an empty record means
        // the product has no row. The directory started out empty, so the rows found here were
        // written by set-up.
        const auto record = agent_persistence::get_agent_installation_record(*pool, product).value();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->state, domain::AgentInstallationState::Missing);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "agents"));
    EXPECT_NE(context->agent_installation()->installation, nullptr);
    EXPECT_NE(context->agent_installation()->router, nullptr);
}

TEST_F(ApplicationContextTest, ASecondContextCannotOpenAnotherMainLog)
{
    const auto first = create();
    ASSERT_NE(first, nullptr);
    // A second shell and a separate directory leave the log still held by `first` as the reason
    // for the failure.
    testing::RecordingShell second_shell;
    const auto second = setup_application(second_shell, options_for(dir_ / "second"));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(std::holds_alternative<logging::MainLoggerError>(second.error().cause));
    EXPECT_EQ(second.error().display(), "the main log could not be opened: main logger is initialized");
    // The failed set-up must not uninstall, while cleaning up, the log that the first context
    // owns.
    EXPECT_TRUE(logging::main_logger_initialized());
}

TEST_F(ApplicationContextTest, StartUpFailuresKeepTheFailingStepsError)
{
    // Prepares two obstacles: a regular file where a data directory is asked for, and a data
    // directory in which the name `logs` is already taken by a file.
    std::ofstream(dir_ / "a file") << "";
    std::filesystem::create_directories(dir_ / "logs as a file");
    std::ofstream(dir_ / "logs as a file" / "logs") << "";
    {
        ApplicationContext::Options options = options_for(dir_);
        // Replaces the quiet options' environment with one that answers nothing, so neither
        // TALVARO_DATA_DIR nor HOME can supply a directory.
        options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        const auto context = setup_application(shell_, std::move(options));
        ASSERT_FALSE(context.has_value());
        EXPECT_TRUE(std::holds_alternative<main::DataDirectoryError>(context.error().cause));
        EXPECT_EQ(context.error().display(), "the application data directory cannot be resolved: HOME is not set");
    }
    {
        const auto context = setup_application(shell_, options_for(dir_ / "a file"));
        ASSERT_FALSE(context.has_value());
        const auto* cause = std::get_if<DataDirectoryCreationError>(&context.error().cause);
        ASSERT_NE(cause, nullptr);
        // The inner text is taken from the cause itself, so the test fixes only the prefix and not
        // the wording of the file system's error.
        EXPECT_EQ(context.error().display(),
                  "the application data directory could not be created: " + cause->error.display());
        EXPECT_FALSE(logging::main_logger_initialized());
    }
    {
        const auto context = setup_application(shell_, options_for(dir_ / "logs as a file"));
        ASSERT_FALSE(context.has_value());
        const auto* cause = std::get_if<logging::MainLoggerError>(&context.error().cause);
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->kind, logging::MainLoggerError::Kind::InvalidInput);
        EXPECT_EQ(context.error().display(), "the main log could not be opened: log directory is not a directory");
        // A log that failed to open must not count as installed, or the next start in this process
        // would be refused.
        EXPECT_FALSE(logging::main_logger_initialized());
    }
    EXPECT_TRUE(shell_.steps.empty());  // no window for a failed start
}

}  // namespace
}  // namespace talvaro::app
