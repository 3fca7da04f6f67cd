/*
 * Runs the application set-up against a recording shell and a temporary data directory, then
 * checks what it leaves behind. The fixture's set_up turns the result of setup_application into a
 * context, which the tests drive through the command harness or the interaction broker. Effects
 * are read back from the answers of commands, from the steps and events recorded by the shell, and
 * from the files and log in the data directory. Whatever the set-up is meant to find, such as a
 * database or session folders, has to be on disk before it runs.
 */
#include "agent_persistence/database.hpp"
#include "app/setup.hpp"
#include "app/tests/recording_shell.hpp"
#include "commands/testing/command_harness.hpp"
#include "logging/main_log.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::app {
namespace {

using testing::log_lines;
using testing::log_messages;

namespace fs = std::filesystem;
using nlohmann::json;

// A context is a local of the test body, so it is torn down before the shell and the folder it was
// set up with.
class SetupTest : public ::testing::Test {
protected:
    // A failed set-up is recorded as a non-fatal failure and gives null, because a gtest ASSERT
    // cannot be used in a function that returns a value. Callers therefore assert on the pointer
    // before they use it.
    std::unique_ptr<ApplicationContext> set_up(ApplicationContextOptions options)
    {
        auto context = setup_application(shell_, std::move(options));
        EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().display());
        return context ? std::move(*context) : nullptr;
    }
    std::unique_ptr<ApplicationContext> set_up() { return set_up(testing::quiet_options(dir_)); }

    testing::RecordingShell shell_;
    test_support::TempDir temp_{"talvaro-setup"};
    // Initialised from temp_, so it has to stay declared after it.
    const fs::path dir_ = temp_.path();
};

TEST_F(SetupTest, TheCommandsAnswerFromTheServicesOnceTheSetUpIsDone)
{
    // The answer is compared as the text of dump(), so key order and spacing count:
    // {"available":false,"provider":"xai"} would not match the expected text for xai.
    struct Case {
        std::string_view command;
        json arguments;
        bool resolved;
        std::string_view answer;
    };
    // nlohmann json reads a list of pairs that start with a string as an object, so {{"provider",
    // "xai"}} is one object with one key and not a nested array.
    const Case cases[] = {
        {"get_database_status", json::object(), true, R"({"initialized":true})"},
        {"update_status", json::object(), true, R"({"status":"idle"})"},
        {"update_installation_enabled", json::object(), true, "false"},
        {"get_provider_availability", {{"provider", "xai"}}, true, R"({"provider":"xai","available":false})"},
        {"pending_permissions", json::object(), true, "[]"},
        {"pending_agent_questions", json::object(), true, "[]"},
        {"list_meetings", json::object(), true, R"({"status":"unavailable"})"},
        {"list_meeting_common_skills",
         {{"meetingId", "m-1"}},
         true,
         R"({"status":"unavailable","reason":"not-in-this-build"})"},
        {"record_renderer_lifecycle",
         {{"breadcrumb", {{"sequence", 1}, {"elapsedMs", 2.5}, {"count", 1}, {"event", "workspace-mounted"}}}},
         true,
         "null"},
    };
    // One context answers the whole table, so a case that changes state would be felt by the cases
    // after it.
    const auto context = set_up();
    ASSERT_NE(context, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = commands::testing::invoke(context->commands(), c.command, c.arguments);
        ASSERT_TRUE(answer.handled);
        EXPECT_EQ(answer.resolved, c.resolved) << answer.value.dump();
        EXPECT_EQ(answer.value.dump(), c.answer);
    }
}

// Every command of the registry finds its body once the set-up is done, but for those the shell
// binds itself.
TEST_F(SetupTest, EveryCommandButTheShellsOwnIsBound)
{
    const auto context = set_up();
    ASSERT_NE(context, nullptr);
    // Filled in registry order and compared as a vector, so the expected names must follow that
    // order too. A command added to the registry without a body turns up here and fails the test.
    std::vector<std::string_view> unbound;
    for (const auto& signature : commands::command_signatures())
        if (!context->commands().is_bound(signature.name))
            unbound.push_back(signature.name);
    EXPECT_EQ(unbound,
              (std::vector<std::string_view>{"complete_application_exit", "is_dark_theme", "get_theme_source",
                                             "set_theme_source"}));
}

// The sign-ins and the interface's web links share the one browser the options give.
TEST_F(SetupTest, WebLinksGoToTheBrowserTheOptionsGive)
{
    auto options = testing::quiet_options(dir_);
    // The test keeps its own reference, since the options are moved into the set-up and the opened
    // links are read afterwards.
    const auto browser = std::make_shared<platform::testing::RecordingUrlOpener>();
    options.url_opener = browser;
    const auto context = set_up(std::move(options));
    ASSERT_NE(context, nullptr);
    const auto answer =
        commands::testing::invoke(context->commands(), "open_external_web_url", {{"url", "https://example.com/a"}});
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(browser->opened(), (std::vector<std::string>{"https://example.com/a"}));
}

TEST_F(SetupTest, ANewerDatabaseLeavesTheInstallationCommandsUnavailableAndTheWindowStillComes)
{
    {
        // The inner scope ends the local pool and state cell before set_up opens the same database
        // file.
        agent_persistence::DatabaseStateCell scratch;
        // A regular initialization comes first, as it creates the _sqlx_migrations table that the
        // insert needs.
        auto pool = agent_persistence::initialize_database(scratch, dir_ / "talvaro.sqlite").value();
        // The extra row claims a successful migration 99, which the set-up takes as the mark of a
        // newer version.
        ASSERT_TRUE(pool.acquire().value()->execute_script(
            "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
            "VALUES (99, 'later', TRUE, x'00', 0);"));
    }
    const auto context = set_up();
    ASSERT_NE(context, nullptr);

    const json member{{"name", "Claude"}, {"agentProduct", "claude-code"}};
    // The first test has get_provider_availability resolve on a fresh directory; here the same
    // command must be rejected, as must the others, with one shared message.
    const std::pair<std::string_view, json> installation_commands[] = {
        {"get_agent_installation_status", {{"request", {{"agentProduct", "codex"}, {"consent", true}}}}},
        {"install_agent", {{"request", {{"agentProduct", "codex"}, {"consent", true}}}}},
        {"get_provider_availability", {{"provider", "anthropic"}}},
        {"get_provider_status", {{"member", member}, {"provider", "anthropic"}}},
        {"get_provider_auth_status", {{"provider", "openai"}}},
        {"login_provider", {{"member", member}, {"provider", "xai"}}},
        {"cancel_provider_login", {{"provider", "xai"}}},
        {"logout_provider", {{"provider", "anthropic"}}},
        {"login_provider_with_api_key", {{"member", member}, {"provider", "anthropic"}, {"apiKey", "sk-test"}}},
    };
    for (const auto& [command, arguments] : installation_commands) {
        SCOPED_TRACE(command);
        const auto answer = commands::testing::invoke(context->commands(), command, arguments);
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.value.dump(), R"({"message":"Agent Installation could not be initialized."})");
    }
    // The database state is still answered in this condition, and its phase tells that the
    // migration step is where initialization stopped.
    EXPECT_EQ(commands::testing::invoke(context->commands(), "get_database_status", json::object()).value.dump(),
              R"({"initialized":false,"phase":"migration"})");

    // Read after the rejected commands, so a single line shows both that the failure is logged
    // once and that the rejections add nothing to the log.
    const auto lines = log_lines(dir_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("level"), "error");
    EXPECT_EQ(lines[0].at("message"), "Failed to initialize Agent Installation");
    EXPECT_EQ(lines[0].at("meta"),
              (json{{"error", "This database was created by a newer version of Talvaro."},
                    {"subsystem", "agent-installation"}}));
    EXPECT_EQ(shell_.steps, (std::vector<std::string>{"create_main_window", "initialize_theme", "install_app_menu"}));
}

TEST_F(SetupTest, TheShellStepsComeLastInOrderAndAFailedOneEndsTheSetUp)
{
    // An empty error stands for success, because has_value() is compared with error.empty(). The
    // row without a failing step must therefore keep its error empty.
    struct Case {
        std::optional<std::string> failing;
        std::vector<std::string> steps;
        std::string_view error;
    };
    // The failing step is itself recorded and nothing after it is: with initialize_theme refused,
    // the list holds two names and install_app_menu is absent.
    const Case cases[] = {
        {std::nullopt, {"create_main_window", "initialize_theme", "install_app_menu"}, ""},
        {"create_main_window", {"create_main_window"}, "the main window could not be created: refused by the test"},
        {"initialize_theme",
         {"create_main_window", "initialize_theme"},
         "the theme could not be applied: refused by the test"},
        {"install_app_menu",
         {"create_main_window", "initialize_theme", "install_app_menu"},
         "the application menu could not be installed: refused by the test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing.value_or("none"));
        // Each case has its own shell and folder, so steps and log lines do not add up from one
        // case to the next.
        testing::RecordingShell shell;
        shell.failing_step = c.failing;
        test_support::TempDir temp("talvaro-setup-shell");
        auto context = setup_application(shell, testing::quiet_options(temp.path()));
        EXPECT_EQ(shell.steps, c.steps);
        EXPECT_EQ(context.has_value(), c.error.empty());
        if (!context) {
            EXPECT_EQ(context.error().display(), c.error);
            EXPECT_EQ(log_messages(temp.path()), std::vector<std::string>{"application panic"});
            // The logger state is shared by the whole process, and the next case sets up again in
            // it, so a failed set-up has to leave the logger uninitialized.
            EXPECT_FALSE(logging::main_logger_initialized());
        }
    }
}

// Two errors are nested: the outer one carries the kind of the step, the inner one the shell's own
// text. Their texts joined give what the previous test expects, such as "the theme could not be
// applied: refused by the test".
TEST_F(SetupTest, AFailedShellStepKeepsTheShellsErrorAsItsCause)
{
    struct Case {
        std::string failing;
        shell::ShellErrorKind kind;
    };
    const Case cases[] = {
        {"create_main_window", shell::ShellErrorKind::MainWindow},
        {"initialize_theme", shell::ShellErrorKind::Theme},
        {"install_app_menu", shell::ShellErrorKind::Menu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        testing::RecordingShell shell;
        shell.failing_step = c.failing;
        test_support::TempDir temp("talvaro-setup-shell");
        auto context = setup_application(shell, testing::quiet_options(temp.path()));
        ASSERT_FALSE(context);
        // The cause is a variant, and get_if gives null when it holds another alternative, hence
        // the assertion before each dereference.
        const auto* failed = std::get_if<ShellError>(&context.error().cause);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->kind, c.kind);
        ASSERT_NE(failed->cause, nullptr);
        const auto* step = std::get_if<ShellError>(failed->cause.get());
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->display(), "refused by the test");
    }
}

TEST_F(SetupTest, StatusChangesOfTheUpdateReachTheShellAsEvents)
{
    const auto context = set_up();
    ASSERT_NE(context, nullptr);
    const auto answer = commands::testing::invoke(context->commands(), "check_for_updates", json::object());
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    // The event need not be there when the command answers, so it is polled for. Only the latest
    // one is compared, as earlier changes of status carry the same event name.
    EXPECT_TRUE(test_support::eventually([&] {
        const auto events = shell_.events->events_named("update-status");
        return !events.empty() && events.back().payload == nlohmann::ordered_json{{"state", answer.value}};
    }));
}

TEST_F(SetupTest, LeftoversOfAnUpdateAreRemovedOnlyBesideAnInstalledBundle)
{
    // The removed flag speaks of the leftover beside Talvaro.app only; the one under build has to
    // stay in both cases.
    struct Case {
        std::string_view name;
        std::string executable;  // under the test's folder
        bool removed;
    };
    const Case cases[] = {
        {"installed bundle", "Talvaro.app/Contents/MacOS/talvaro", true},
        {"build folder", "build/app/talvaro", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp("talvaro-setup-bundle");
        const auto root = temp.path();
        fs::create_directories(root / "Talvaro.app/Contents/MacOS");
        fs::create_directories(root / "build/app");
        std::ofstream(root / "Talvaro.app/Contents/Info.plist") << "<plist/>";
        // Both executables exist in each case, which leaves the path reported through the options
        // as the only difference between them.
        for (const auto* executable : {"Talvaro.app/Contents/MacOS/talvaro", "build/app/talvaro"})
            std::ofstream(root / executable) << "";
        // The leftover has folders inside, so removing it takes a recursive delete.
        fs::create_directories(root / ".talvaro-update-1a2b3c/previous.app/Contents");
        fs::create_directories(root / "build/.talvaro-update-4d5e6f");
        fs::create_directories(root / "kept");

        auto options = testing::quiet_options(root / "data");
        options.executable = [executable = root / c.executable] { return std::optional(executable); };
        // The removal is not waited for by the set-up; tearing the context down joins it.
        set_up(std::move(options)).reset();

        EXPECT_EQ(fs::exists(root / ".talvaro-update-1a2b3c"), !c.removed);
        EXPECT_TRUE(fs::exists(root / "build/.talvaro-update-4d5e6f"));
        EXPECT_TRUE(fs::exists(root / "kept"));
        EXPECT_TRUE(fs::exists(root / "Talvaro.app/Contents/MacOS/talvaro"));
    }
}

TEST_F(SetupTest, GrokSessionFoldersOfEndedProcessesAreSwept)
{
    // A child that exits at once supplies a process id that was real and is no longer in use.
    const pid_t ended = ::fork();
    // _exit keeps the child from running the exit handlers and flushing the buffers it inherited
    // from the test process.
    if (ended == 0)
        ::_exit(0);
    // Until it is reaped, an ended child still holds its process id and could pass for a live one.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const auto runtime = dir_ / "agent-runtimes/grok-build";
    // The process id is part of the folder name: for an ended process 4321 it is
    // session-temp-4321-1.
    const auto stale = runtime / ("session-temp-" + std::to_string(ended) + "-1");
    const auto own = runtime / ("session-temp-" + std::to_string(::getpid()) + "-2");
    fs::create_directories(stale / "inside");
    fs::create_directories(own);

    const auto context = set_up();
    ASSERT_NE(context, nullptr);
    // Checked without polling, so the sweep has to be finished by the time the set-up returns.
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(own));
}

TEST_F(SetupTest, TheBrokersRequestsAndAnswersReachTheShellAsEvents)
{
    const auto context = set_up();
    ASSERT_NE(context, nullptr);
    context->interaction_broker()->receive(
        agent_client::AgentPermissionRequest{"s1",
                                             agent_client::AcpRequestId::number(4),
                                             {.tool_call_id = "call", .title = "Read a.txt"},
                                             {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}}},
        agent_client::PermissionResponder([](std::string) {}, [] {}));
    // This question is left unanswered, so it adds a request event but no event for an answer.
    context->interaction_broker()->receive_agent_question(
        {"s1", "Which?", agent_client::AcpRequestId::number(5), json::object()},
        agent_client::AgentQuestionResponder([](agent_client::AgentQuestionAction, json) {}, [] {}));
    // The request is addressed by session and request number joined with a colon: session s1 and
    // number 4 give s1:4.
    const auto answer = commands::testing::invoke(context->commands(), "respond_to_permission",
                                                  {{"requestId", "s1:4"}, {"optionId", "allow"}});
    EXPECT_EQ(answer.value, true);

    // Update events are left out, so the exact list below depends on the broker's events alone and
    // keeps their order.
    std::vector<std::string> names;
    for (const auto& event : shell_.events->events())
        if (event.name != "update-status")
            names.push_back(event.name);
    EXPECT_EQ(
        names,
        (std::vector<std::string>{"permission-request-event", "agent-question-event", "permission-resolution-event"}));
}

}  // namespace
}  // namespace talvaro::app
