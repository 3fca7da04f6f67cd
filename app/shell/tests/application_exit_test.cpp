#include "core/process.hpp"
#include "shell_fixture.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <string>
#include <thread>

namespace talvaro::shell {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the shell harness and its main-loop helpers

// The driver starts GTK and a web view under Xvfb before it opens the picker.
constexpr auto kShellDriverMustEnd = 60s;

class ApplicationExitTest : public ::testing::Test {
protected:
    void SetUp() override { harness_.open_main_window(); }

    std::string exits() { return call_in_page(harness_.web_view(), "return window.probe.exits;"); }
    std::string confirm(const std::string& action)
    {
        return call_in_page(harness_.web_view(),
                            "try { return {ok: await window.__TALVARO_INTERNALS__.invoke('complete_application_exit', "
                            "{action: " +
                                action + "})}; } catch (error) { return {rejected: error.message}; }");
    }
    bool main_window_gone() const { return harness_.main_window() == nullptr; }

    ShellHarness harness_;
};

TEST_F(ApplicationExitTest, HoldsBackEachCloseRequestAndClosesOnceConfirmed)
{
    gtk_window_close(harness_.main_window());
    gtk_window_close(harness_.main_window());
    ASSERT_TRUE(spin_until([&] { return exits() == R"(["close","close"])"; })) << exits();
    EXPECT_FALSE(main_window_gone());
    EXPECT_FALSE(harness_.shell->ended());

    // The window, and the page with it, goes before the reply could arrive.
    call_in_page(harness_.web_view(),
                 "window.__TALVARO_INTERNALS__.invoke('complete_application_exit', {action: 'close'}); return true;");
    ASSERT_TRUE(spin_until([&] { return main_window_gone(); }));
    // The last window gone ends the application, without a further request.
    EXPECT_EQ(harness_.shell->ended(), 0);
    EXPECT_FALSE(harness_.exit_state->exit_confirmed.load());
}

TEST_F(ApplicationExitTest, HoldsBackAnExitRequestRaisedInCodeFromAnyThreadAndQuitsOnceConfirmed)
{
    gtk_widget_hide(GTK_WIDGET(harness_.main_window()));
    std::thread([&] { harness_.shell->request_exit(3); }).join();
    ASSERT_TRUE(spin_until([&] { return exits() == R"(["quit"])"; })) << exits();
    // The window comes forward for the question.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(harness_.main_window())));
    EXPECT_FALSE(harness_.shell->ended());

    EXPECT_EQ(confirm("'quit'"), R"({"ok":null})");
    EXPECT_TRUE(harness_.exit_state->exit_confirmed.load());
    EXPECT_EQ(harness_.shell->ended(), 0);
    spin_for(100ms);
    EXPECT_EQ(exits(), R"(["quit"])");
}

TEST_F(ApplicationExitTest, LetsEveryRequestThroughOnceTheExitIsConfirmed)
{
    harness_.exit_state->exit_confirmed.store(true);
    harness_.shell->request_exit(0);
    EXPECT_EQ(harness_.shell->ended(), 0);
    gtk_window_close(harness_.main_window());
    EXPECT_TRUE(spin_until([&] { return main_window_gone(); }));
}

TEST_F(ApplicationExitTest, RefusesAnyOtherActionWord)
{
    for (const std::string action : {"'Quit'", "'exit'", "'CLOSE'", "null", "1"}) {
        SCOPED_TRACE(action);
        const auto answer = nlohmann::json::parse(confirm(action));
        ASSERT_TRUE(answer.contains("rejected")) << answer;
        EXPECT_NE(answer["rejected"].get<std::string>().find("action"), std::string::npos) << answer;
    }
    spin_for(100ms);
    EXPECT_FALSE(main_window_gone());
    EXPECT_FALSE(harness_.shell->ended());
    EXPECT_FALSE(harness_.exit_state->exit_confirmed.load());
}

TEST_F(ApplicationExitTest, DoesNotHoldBackAnotherWindow)
{
    auto* other = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    harness_.shell->add_window("other", other, nullptr, nullptr);
    gtk_widget_show(GTK_WIDGET(other));
    gtk_window_close(other);
    EXPECT_TRUE(spin_until([&] { return harness_.shell->window("other") == nullptr; }));
    spin_for(100ms);
    EXPECT_EQ(exits(), "[]");
    EXPECT_FALSE(harness_.shell->ended());
}

TEST(ApplicationExitWithoutWindowTest, ConfirmingACloseWithoutMainWindowDoesNothing)
{
    ShellHarness harness;
    EXPECT_TRUE(complete_application_exit(*harness.shell, *harness.exit_state, ApplicationExitAction::Close));
    EXPECT_FALSE(harness.shell->ended());
    // With no main window an exit request is not held back.
    harness.shell->request_exit(0);
    EXPECT_EQ(harness.shell->ended(), 0);
}

// The whole process: the embedded page confirms at once, and the process ends with status 0.
TEST(ApplicationExitProcessTest, ClosingTheWindowOrQuittingEndsTheProcessWithStatusZero)
{
    for (const std::string mode : {"close", "quit"}) {
        SCOPED_TRACE(mode);
        auto output = core::run_to_end({.program = SHELL_DRIVER, .args = {mode}, .pipe_stdin = false});
        ASSERT_TRUE(output.has_value());
        EXPECT_TRUE(output->status.success()) << output->status.display() << "\n" << output->stderr_text;
        // Shown, held back at least once (the page answers through the bridge), then ended.
        EXPECT_TRUE(output->stdout_text.starts_with("shown\nheld\n")) << output->stdout_text;
        EXPECT_TRUE(output->stdout_text.ends_with("exit 0\n")) << output->stdout_text;
    }
}

// A stop signal while a file picker is open: the loop's end lets the picker's asker go, so the
// tasks stop and the process ends instead of waiting for the Host for ever.
TEST(ApplicationExitProcessTest, AStopSignalWhileAPickerIsOpenEndsTheProcess)
{
    auto child = core::ChildProcess::spawn(
        {.program = SHELL_DRIVER, .args = {"picker"}, .pipe_stdin = false, .pipe_stderr = false});
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto status = child->wait_for(kShellDriverMustEnd);
    if (!status)
        child->kill_group();
    ASSERT_TRUE(status.has_value()) << "the process waits for the picker";
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    EXPECT_TRUE(status->success()) << status->display();
    EXPECT_EQ(output, "picking\npicker closed\nexit 0\n");
}

TEST(ApplicationExitProcessTest, AFailedSetUpEndsTheProcessWithItsText)
{
    auto output = core::run_to_end({.program = SHELL_DRIVER, .args = {"fail"}, .pipe_stdin = false});
    ASSERT_TRUE(output.has_value());
    EXPECT_FALSE(output->status.success());
    EXPECT_NE(output->stderr_text.find("the set-up step failed on purpose"), std::string::npos) << output->stderr_text;
    EXPECT_EQ(output->stdout_text, "");
}

}  // namespace
}  // namespace talvaro::shell
