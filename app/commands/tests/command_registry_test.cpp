#include "commands/ipc_builder.hpp"
#include "commands/renderer_diagnostic_commands.hpp"
#include "commands/testing/command_harness.hpp"
#include "core/task_runner.hpp"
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
    // Binds `name` to a body that counts its runs and answers its arguments back.
    void bind_echo(std::string_view name)
    {
        dispatcher_.bind(name, [this](const CommandArguments& arguments) {
            ++runs_;
            on_worker_ = runner_.is_worker_thread();
            return CommandAnswer::reply(nlohmann::ordered_json{{"command", arguments.command()}});
        });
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

}  // namespace
}  // namespace talvaro::commands
