#pragma once

// A shell for the set-up step's tests: records the events and the shell steps, and can be told to
// fail one of the steps.

#include "app/setup.hpp"
#include "app/shell_hooks.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "core/task_runner.hpp"
#include "platform/testing/recording_file_dialogs.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::app::testing {

class RecordingShell final : public ShellHooks {
public:
    std::shared_ptr<commands::EventSink> event_sink() override { return events; }
    commands::CommandDispatcher& dispatcher() override { return commands; }
    commands::ApplicationRestart application_restart() override
    {
        return {[this] { steps.emplace_back("confirm_exit"); }, [this](int) { steps.emplace_back("end_application"); }};
    }
    std::shared_ptr<platform::FileDialogs> file_dialogs() override { return dialogs; }
    core::Result<void, ShellError> create_main_window() override { return step("create_main_window"); }
    core::Result<void, ShellError> initialize_theme() override { return step("initialize_theme"); }
    core::Result<void, ShellError> install_app_menu() override { return step("install_app_menu"); }

    const std::shared_ptr<commands::testing::RecordingEventSink> events =
        std::make_shared<commands::testing::RecordingEventSink>();
    const std::shared_ptr<platform::testing::RecordingFileDialogs> dialogs =
        std::make_shared<platform::testing::RecordingFileDialogs>();
    // Declared before the dispatcher, which holds it.
    core::TaskRunner command_tasks;
    commands::CommandDispatcher commands{command_tasks};
    std::vector<std::string> steps;  // the shell steps taken, in order
    std::optional<std::string> failing_step;

private:
    core::Result<void, ShellError> step(std::string name)
    {
        steps.push_back(name);
        if (failing_step == name)
            return std::unexpected(ShellError{"refused by the test"});
        return {};
    }
};

// Options for a set-up in `directory`, as TALVARO_DATA_DIR would make it, that reach no network,
// keep warn and error lines off the test's standard error and write no line of their own to the
// main log (no host tool discovery, no update check).
inline ApplicationContextOptions quiet_options(const std::filesystem::path& directory)
{
    ApplicationContextOptions options;
    options.environment = [directory](std::string_view name) -> std::optional<std::string> {
        if (name == "TALVARO_DATA_DIR")
            return directory.string();
        return std::nullopt;
    };
    options.main_logger.echo = [](std::string_view) {};
    options.host_tools.reset();
    options.update_checks.reset();
    // A closed port: a check asked for by a test fails at once.
    options.update_website.base_url = "http://127.0.0.1:9/";
    options.executable = [] { return std::optional<std::filesystem::path>{}; };
    return options;
}

// The lines of the main log in `data_directory`, parsed.
inline std::vector<nlohmann::json> log_lines(const std::filesystem::path& data_directory)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(data_directory / "logs/main.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Their messages only.
inline std::vector<std::string> log_messages(const std::filesystem::path& data_directory)
{
    std::vector<std::string> messages;
    for (const auto& line : log_lines(data_directory))
        messages.push_back(line.at("message"));
    return messages;
}

}  // namespace talvaro::app::testing
