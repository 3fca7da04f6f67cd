#include "commands/error.hpp"
#include "commands/shared_directory_sandbox.hpp"
#include "commands/update_installer_contract.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <system_error>

namespace talvaro::commands {
namespace {

using json = nlohmann::json;

template <class Cause>
bool holds(const CommandErrorCause& cause)
{
    return std::holds_alternative<Cause>(cause);
}

TEST(CommandError, AFailurePassedOnAnswersItsDisplayTextAndKeepsItsKind)
{
    using Stage = domain::MeetingTerminationStage;
    struct Case {
        std::string_view name;
        CommandError error;
        bool (*keeps)(const CommandErrorCause&);
        std::string_view message;
    };
    const Case cases[] = {
        {"the layer's own text", CommandError{"Discussion is unavailable."}, holds<std::monostate>,
         "Discussion is unavailable."},
        {"a reader's failure", CommandError{ArgumentReadError{"count", "invalid type: string, expected a number"}},
         holds<ArgumentReadError>, "count: invalid type: string, expected a number"},
        {"a dialog's entry", CommandError{platform::FileDialogError{"Not a local path: smb://nas/x"}},
         holds<platform::FileDialogError>, "Not a local path: smb://nas/x"},
        {"a shared directory's failure",
         CommandError{common_skills::SharedDirectoryError{std::errc::permission_denied, "Permission denied"}},
         holds<common_skills::SharedDirectoryError>, "Permission denied"},
        {"a meeting's close",
         CommandError{domain::MeetingTerminationError{{Stage::AgentSessions, Stage::RuntimeState}}},
         holds<domain::MeetingTerminationError>, "Meeting termination failed during agent-sessions, runtime-state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_TRUE(c.keeps(c.error.cause));
        // The interface sees the one key and never the cause.
        EXPECT_EQ(command_error_json(c.error), (json{{"message", c.message}}));
    }
}

TEST(CommandError, AnArgumentErrorNamesArgumentAndCommandAndKeepsTheReadersError)
{
    const auto error = invalid_argument_error("record_renderer_lifecycle", "breadcrumb",
                                              ArgumentReadError{"sequence", "invalid type: string, expected a number"});
    EXPECT_EQ(error.message,
              "invalid argument `breadcrumb` for command `record_renderer_lifecycle`: "
              "sequence: invalid type: string, expected a number");
    const auto* cause = std::get_if<ArgumentReadError>(&error.cause);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->path, "sequence");

    const auto text_only = invalid_argument_error("close_meeting", "meetingId", "missing required key `meetingId`");
    EXPECT_EQ(text_only.message,
              "invalid argument `meetingId` for command `close_meeting`: missing required key `meetingId`");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(text_only.cause));
}

TEST(CommandError, ASharedDirectoryFailureKeepsItsOperatingSystemKind)
{
    const auto error =
        command_error(common_skills::SharedDirectoryError{std::errc::no_such_file_or_directory, "No such directory"});
    EXPECT_EQ(error.message, "No such directory");
    const auto* cause = std::get_if<common_skills::SharedDirectoryError>(&error.cause);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, std::errc::no_such_file_or_directory);
}

TEST(UpdateInstallError, KeepsTheReplacementsErrorOrAPlainText)
{
    const UpdateInstallError replaced{application_update::failure("archive must contain one app")};
    EXPECT_EQ(replaced.display(), "update installation: archive must contain one app");
    ASSERT_TRUE(replaced.cause.has_value());
    EXPECT_EQ(replaced.cause->display(), replaced.display());

    const UpdateInstallError thrown{"the installation ended with an unknown exception"};
    EXPECT_EQ(thrown.display(), "the installation ended with an unknown exception");
    EXPECT_FALSE(thrown.cause.has_value());
}

}  // namespace
}  // namespace talvaro::commands
