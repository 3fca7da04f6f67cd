#include "commands/ipc_builder.hpp"
#include "commands/renderer_diagnostic_commands.hpp"
#include "commands/testing/command_harness.hpp"
#include "core/task_runner.hpp"
#include "domain/contracts/meeting_termination_error.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace talvaro::commands {
namespace {

using json = nlohmann::json;
using testing::invoke;

constexpr std::string_view kOrder[] = {
    "complete_application_exit",
    "update_status",
    "check_for_updates",
    "update_downloads_enabled",
    "download_update",
    "cancel_update_download",
    "update_installation_enabled",
    "restart_to_update",
    "dismiss_update",
    "is_dark_theme",
    "get_theme_source",
    "set_theme_source",
    "record_renderer_diagnostic",
    "record_renderer_lifecycle",
    "create_meeting",
    "send_to_all",
    "assign_floor",
    "interrupt_member",
    "rejoin_meeting_member",
    "add_meeting_files",
    "open_agent_workspace_file",
    "open_external_web_url",
    "pending_permissions",
    "respond_to_permission",
    "pending_agent_questions",
    "answer_agent_question",
    "list_meetings",
    "get_meeting",
    "get_transcript",
    "delete_meeting",
    "rename_meeting",
    "close_meeting",
    "get_persistence_state",
    "get_shared_directory",
    "add_shared_directories",
    "remove_shared_directory",
    "pick_shared_directories",
    "list_common_skills",
    "import_common_skill",
    "replace_common_skill",
    "remove_common_skill",
    "save_common_skills",
    "list_meeting_common_skills",
    "get_database_status",
    "get_supported_model_configurations",
    "get_selected_model_configurations",
    "get_agent_installation_status",
    "install_agent",
    "get_provider_availability",
    "get_provider_status",
    "get_provider_auth_status",
    "login_provider",
    "cancel_provider_login",
    "logout_provider",
    "login_provider_with_api_key",
};

TEST(CommandRegistry, HoldsTheFiftyFiveCommandsInRegistrationOrder)
{
    const auto signatures = command_signatures();
    ASSERT_EQ(signatures.size(), 55u);
    for (std::size_t i = 0; i < signatures.size(); ++i)
        EXPECT_EQ(signatures[i].name, kOrder[i]) << "position " << i + 1;
}

TEST(CommandRegistry, TwentyTwoCommandsRunAtOnceAndTheRestAsTasks)
{
    const std::set<std::size_t> at_once = {1,  2,  4,  6,  7,  9,  10, 11, 12, 13, 14,
                                           23, 24, 25, 26, 33, 34, 36, 41, 43, 44, 45};
    const auto signatures = command_signatures();
    for (std::size_t i = 0; i < signatures.size(); ++i)
        EXPECT_EQ(signatures[i].asynchronous, !at_once.contains(i + 1)) << signatures[i].name;
}

TEST(CommandRegistry, ExportedSignaturesListOnlyWireArgumentsUnderTheirDeclaredNames)
{
    const auto exported = export_bindings();
    ASSERT_EQ(exported.size(), 55u);
    const std::set<std::string> injected = {"app", "state", "operations", "update", "exit"};
    for (std::size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(exported[i]["name"], kOrder[i]);
        for (const auto& argument : exported[i]["arguments"])
            EXPECT_FALSE(injected.contains(argument["name"].get<std::string>())) << exported[i]["name"];
    }
    EXPECT_EQ(exported[15]["arguments"][0]["name"], "meeting_id");
    EXPECT_EQ(exported[15]["arguments"][2]["name"], "attachment_names");
    EXPECT_EQ(exported[6]["description"], "Installation replaces the running `.app`, so development binaries cannot.");
    EXPECT_EQ(exported[7]["description"], "Called only after the Host confirms the restart.");
    EXPECT_EQ(exported[8]["description"], "Hides the update and deletes a downloaded update kept for it.");
    EXPECT_EQ(exported[8]["errorType"], "UpdateCommandError");
    EXPECT_TRUE(exported[43]["errorType"].is_null());  // get_database_status cannot fail
    EXPECT_EQ(exported[23]["arguments"],
              nlohmann::ordered_json::parse(R"([{"name":"request_id","type":"string","optional":false},
        {"name":"option_id","type":"string","optional":false}])"));
}

TEST(CommandRegistry, WireNamesAreLowerCamelCase)
{
    EXPECT_EQ(lower_camel_case("meeting_id"), "meetingId");
    EXPECT_EQ(lower_camel_case("attachment_names"), "attachmentNames");
    EXPECT_EQ(lower_camel_case("api_key"), "apiKey");
    EXPECT_EQ(lower_camel_case("model_configuration_selections"), "modelConfigurationSelections");
    EXPECT_EQ(lower_camel_case("content"), "content");
}

class DispatchTest : public ::testing::Test {
protected:
    // Binds `name` to a body that counts its runs and answers its arguments back, giving the
    // error its row names.
    void bind_echo(std::string_view name)
    {
        auto echo = [this](const CommandArguments& arguments) {
            ++runs_;
            on_worker_ = runner_.is_worker_thread();
            return nlohmann::ordered_json{{"command", arguments.command()}};
        };
        const auto error = find_command_signature(name)->error_type;
        if (!error)
            dispatcher_.bind(name, echo);
        else if (*error == "UpdateCommandError")
            dispatcher_.bind(
                name, [echo](const CommandArguments& arguments) -> UpdateCommandReply { return echo(arguments); });
        else
            dispatcher_.bind(name,
                             [echo](const CommandArguments& arguments) -> CommandReply { return echo(arguments); });
    }

    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
    std::atomic<int> runs_ = 0;
    std::atomic<bool> on_worker_ = false;
};

TEST_F(DispatchTest, UnknownAndWrongCaseNamesAreNotHandled)
{
    bind_echo("update_status");
    for (const auto* name : {"no_such_command", "Update_Status", "UPDATE_STATUS", "update_status ", "update"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(invoke(dispatcher_, name, json::object()).handled);
    }
    EXPECT_EQ(runs_, 0);
    EXPECT_TRUE(invoke(dispatcher_, "update_status", json::object()).resolved);
}

TEST_F(DispatchTest, SnakeCaseKeyIsRefusedBeforeTheBodyRuns)
{
    bind_echo("send_to_all");
    const auto answer =
        invoke(dispatcher_, "send_to_all",
               json{{"meeting_id", "m1"}, {"content", "hi"}, {"attachmentNames", json::array()}, {"responseId", "r1"}});
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value,
              (json{{"message",
                     "invalid argument `meetingId` for command `send_to_all`: "
                     "missing required key `meetingId`"}}));
    EXPECT_EQ(runs_, 0);
}

TEST_F(DispatchTest, TaskCommandsRunOnTheTaskRunnerAndAtOnceCommandsOnTheCaller)
{
    bind_echo("get_provider_auth_status");
    bind_echo("pending_permissions");
    auto answer = invoke(dispatcher_, "get_provider_auth_status", json{{"provider", "anthropic"}});
    EXPECT_TRUE(answer.resolved) << answer.value;
    EXPECT_TRUE(on_worker_);
    answer = invoke(dispatcher_, "pending_permissions", json::object());
    EXPECT_TRUE(answer.resolved);
    EXPECT_FALSE(on_worker_);
}

TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndExpectedTypeButNeverTheValue)
{
    constexpr std::string_view kSecret = "sk-ant-planted-secret-0123456789";
    bind_echo("login_provider_with_api_key");
    const json member{{"name", "Claude"}, {"agentProduct", "claude-code"}};
    struct Case {
        json arguments;
        std::string_view key;
        std::string_view expected;
    };
    const Case cases[] = {
        {json{{"member", member}, {"provider", kSecret}, {"apiKey", "k"}}, "provider", "expected AgentProvider"},
        {json{{"member", kSecret}, {"provider", "anthropic"}, {"apiKey", "k"}}, "member",
         "expected AgentMeetingMemberNameAndProduct"},
        {json{{"member", {{"name", kSecret}, {"agentProduct", kSecret}}}, {"provider", "anthropic"}, {"apiKey", "k"}},
         "member", "expected AgentMeetingMemberNameAndProduct"},
        {json{{"member", member}, {"provider", "anthropic"}, {"apiKey", json::array({kSecret})}}, "apiKey",
         "expected a string"},
        {json{{"member", member}, {"provider", "anthropic"}, {"apiKey", {{std::string(kSecret), nullptr}}}}, "apiKey",
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto answer = invoke(dispatcher_, "login_provider_with_api_key", c.arguments);
        ASSERT_FALSE(answer.resolved);
        const auto message = answer.value.at("message").get<std::string>();
        EXPECT_TRUE(message.starts_with("invalid argument `" + std::string(c.key) +
                                        "` for command `login_provider_with_api_key`: "))
            << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find("planted"), std::string::npos) << message;
    }
    EXPECT_EQ(runs_, 0);
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNullButRequiredOnesMayNot)
{
    bind_echo("add_meeting_files");
    bind_echo("create_meeting");
    EXPECT_TRUE(invoke(dispatcher_, "add_meeting_files", json{{"meetingId", "m"}}).resolved);
    EXPECT_TRUE(invoke(dispatcher_, "add_meeting_files", json{{"meetingId", "m"}, {"sourcePaths", nullptr}}).resolved);
    EXPECT_TRUE(invoke(dispatcher_, "create_meeting", json{{"subject", nullptr}, {"members", json::array()}}).resolved);
    EXPECT_TRUE(invoke(dispatcher_, "create_meeting", json{{"members", json::array()}}).resolved);
    const auto missing = invoke(dispatcher_, "create_meeting", json{{"subject", "s"}});
    EXPECT_EQ(missing.value,
              (json{{"message",
                     "invalid argument `members` for command `create_meeting`: "
                     "missing required key `members`"}}));
    const auto null_required = invoke(dispatcher_, "add_meeting_files", json{{"meetingId", nullptr}});
    EXPECT_EQ(null_required.value,
              (json{{"message",
                     "invalid argument `meetingId` for command `add_meeting_files`: "
                     "invalid type: null, expected a string"}}));
    EXPECT_EQ(runs_, 4);
}

TEST_F(DispatchTest, DecodingStopsAtTheFirstFailingArgumentInParameterOrder)
{
    bind_echo("answer_agent_question");
    const auto answer = invoke(dispatcher_, "answer_agent_question", json{{"action", "maybe"}});
    EXPECT_EQ(answer.value.at("message"),
              "invalid argument `requestId` for command `answer_agent_question`: "
              "missing required key `requestId`");
    const auto bad_action = invoke(dispatcher_, "answer_agent_question", json{{"requestId", "q"}, {"action", "maybe"}});
    EXPECT_EQ(bad_action.value.at("message"),
              "invalid argument `action` for command `answer_agent_question`: unknown AgentQuestionAction name, "
              "expected one of `accept`, `decline`");
    const auto no_content =
        invoke(dispatcher_, "answer_agent_question", json{{"requestId", "q"}, {"action", "accept"}});
    EXPECT_FALSE(no_content.resolved);
    EXPECT_TRUE(invoke(dispatcher_, "answer_agent_question",
                       json{{"requestId", "q"}, {"action", "decline"}, {"content", nullptr}})
                    .resolved);
    EXPECT_EQ(runs_, 1);
}

TEST_F(DispatchTest, ACommandWithoutABodyInThisBuildIsRefusedWithTheShellsText)
{
    const auto answer = invoke(dispatcher_, "open_external_web_url", json{{"url", "https://example.invalid"}});
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "command `open_external_web_url` is not available"}}));
}

TEST_F(DispatchTest, ArgumentsThatAreNotAnObjectAreRefusedForCommandsWithArguments)
{
    bind_echo("close_meeting");
    bind_echo("update_status");
    EXPECT_EQ(invoke(dispatcher_, "close_meeting", json::array()).value.at("message"),
              "invalid argument `meetingId` for command `close_meeting`: the arguments are not a JSON object");
    EXPECT_TRUE(invoke(dispatcher_, "update_status", json::array()).resolved);
}

TEST_F(DispatchTest, RendererCommandsAnswerNullAndWriteTheirLines)
{
    auto log = std::make_shared<logging::CapturingMainLog>();
    bind_renderer_diagnostic_commands(dispatcher_, log);
    const auto answer =
        invoke(dispatcher_, "record_renderer_lifecycle",
               json{{"breadcrumb", {{"sequence", 1}, {"elapsedMs", 2.5}, {"count", 1}, {"event", "navigation-home"}}}});
    EXPECT_TRUE(answer.resolved);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(log->entries_with_message("renderer:lifecycle").size(), 1u);
    const auto refused = invoke(dispatcher_, "record_renderer_lifecycle", json{{"breadcrumb", "navigation-home"}});
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(log->entries().size(), 1u);
}

TEST_F(DispatchTest, ABodysResultIsAnsweredAsItsTypeWritesIt)
{
    const auto failing_step = [](bool fails) -> core::Result<int, std::string> {
        if (fails)
            return std::unexpected("Wait until the current activity finishes.");
        return 1;
    };
    // A service's failure passed on by TRY answers its display text alone.
    dispatcher_.bind("close_meeting", [](const CommandArguments&) -> CommandReply {
        TRY(core::Result<void, domain::MeetingTerminationError>(
            std::unexpected(domain::MeetingTerminationError{{domain::MeetingTerminationStage::Persistence}})));
        return nullptr;
    });
    dispatcher_.bind("interrupt_member", [failing_step](const CommandArguments& arguments) -> CommandReply {
        const auto step = TRY(failing_step(arguments.at("memberId") == "busy"));
        return nlohmann::ordered_json{{"step", step}, {"answered", true}};
    });
    dispatcher_.bind("dismiss_update", [](const CommandArguments&) -> UpdateCommandReply {
        return std::unexpected(application_update::UpdateCommandError::InvalidAction);
    });
    dispatcher_.bind("check_for_updates", [](const CommandArguments&) -> UpdateCommandReply {
        return nlohmann::ordered_json{{"status", "current"}};
    });
    dispatcher_.bind("update_downloads_enabled", [](const CommandArguments&) { return nlohmann::ordered_json(true); });
    struct Case {
        std::string_view command;
        json arguments;
        bool resolved;
        std::string_view answer;  // the answer's JSON text, keys in their order
    };
    const Case cases[] = {
        {"close_meeting",
         {{"meetingId", "m"}},
         false,
         R"({"message":"Meeting termination failed during persistence"})"},
        {"interrupt_member",
         {{"meetingId", "m"}, {"memberId", "busy"}},
         false,
         R"({"message":"Wait until the current activity finishes."})"},
        {"interrupt_member", {{"meetingId", "m"}, {"memberId", "idle"}}, true, R"({"step":1,"answered":true})"},
        {"dismiss_update", json::object(), false, R"("invalidAction")"},
        {"check_for_updates", json::object(), true, R"({"status":"current"})"},
        {"update_downloads_enabled", json::object(), true, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments.dump());
        const auto answer = invoke(dispatcher_, c.command, c.arguments);
        ASSERT_TRUE(answer.handled);
        EXPECT_EQ(answer.resolved, c.resolved);
        EXPECT_EQ(answer.value.dump(), c.answer);
    }
}

// Each row of the registry names the error its command answers with; a body that gives another
// one would answer the interface in a shape its bindings do not expect.
TEST(CommandDispatcherDeathTest, BindingABodyWhoseErrorIsNotItsRowsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core::TaskRunner runner;
    CommandDispatcher dispatcher(runner);
    const auto command_body = [](const CommandArguments&) -> CommandReply { return nullptr; };
    const auto update_body = [](const CommandArguments&) -> UpdateCommandReply { return nullptr; };
    const auto reply_body = [](const CommandArguments&) { return nlohmann::ordered_json(); };
    const std::string kOtherError = "the body bound to `[a-z_]+` gives another error than its signature names";
    EXPECT_DEATH(dispatcher.bind("update_status", command_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("dismiss_update", command_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("close_meeting", update_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("get_database_status", update_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("close_meeting", reply_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("dismiss_update", reply_body), kOtherError);
    EXPECT_DEATH(dispatcher.bind("no_such_command", reply_body),
                 "binding a body to an unknown command: no_such_command");

    dispatcher.bind("update_status", reply_body);
    dispatcher.bind("dismiss_update", update_body);
    dispatcher.bind("close_meeting", command_body);
    for (const auto* name : {"update_status", "dismiss_update", "close_meeting"})
        EXPECT_TRUE(dispatcher.is_bound(name)) << name;
}

}  // namespace
}  // namespace talvaro::commands
