#pragma once

// A shell as `run` builds it, on the test's own thread, over a given asset table: the exit state
// registered, the exit command bound, the main loop turned by the test.

#include "core/task_runner.hpp"
#include "gui.hpp"
#include "shell/application_exit.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace talvaro::shell {

// The table generated from tests/pages/.
AssetTable test_assets();

namespace testing {

struct ShellHarness {
    explicit ShellHarness(AssetTable assets = test_assets()) : ShellHarness(make_shell_context(assets)) {}
    // A context of the test's own making (another policy, say).
    explicit ShellHarness(ShellContext context)
    {
        exit_state = states.manage(std::make_shared<ApplicationExitState>());
        shell = std::make_unique<Shell>(std::move(context), states, dispatcher, task_runner);
        bind_application_exit_command(dispatcher, *shell);
    }
    ~ShellHarness()
    {
        task_runner.shutdown();
        shell.reset();
        // Lets the web processes of this shell's views go before the next test starts its own.
        spin_for(std::chrono::milliseconds(20));
    }

    // Creates the main window and waits until it is shown and its page listens.
    void open_main_window()
    {
        ASSERT_TRUE(create_main_window(*shell).has_value());
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(main_window())); }));
        ASSERT_EQ(call_in_page(web_view(), "await (window.probe ? window.probe.ready : null); return true;"), "true");
    }

    GtkWindow* main_window() const { return shell->window("main"); }
    WebKitWebView* web_view() const { return shell->web_view("main"); }

    core::TaskRunner task_runner;
    commands::CommandDispatcher dispatcher{task_runner};
    StateRegistry states;
    std::shared_ptr<ApplicationExitState> exit_state;
    std::unique_ptr<Shell> shell;
};

}  // namespace testing
}  // namespace talvaro::shell
