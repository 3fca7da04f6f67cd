/*
 * Runs the attachment and shared-directory commands by name through a dispatcher and compares
 * their JSON answers. Pickers are scripted before the command that opens them. The attachment
 * tests copy real files below a temporary directory, while the shared-directory tests use either
 * an in-memory selection or the service implementation that reports sharing as unavailable. A
 * common helper covers a shutdown that comes while a picker is still open.
 */
#include "commands/file_attachment.hpp"
#include "commands/shared_directory_sandbox.hpp"
#include "commands/testing/command_harness.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "core/task_runner.hpp"
#include "file_attachment/default_file_attachment_service.hpp"
#include "platform/testing/recording_file_dialogs.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace talvaro::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::ChosenEntry;
using platform::FileDialogError;
using testing::HarnessAnswer;
using testing::invoke;

// Wraps each path as a successful entry, in the given order; not_local builds the failing kind.
std::vector<ChosenEntry> chosen(std::initializer_list<fs::path> paths)
{
    std::vector<ChosenEntry> entries;
    for (const auto& path : paths)
        entries.emplace_back(path);
    return entries;
}

// Dispatches `name` as the interface would and shuts `runner` down while the picker the command
// opened is still open, as a quit does; what the command answered. A shutdown that does not end
// fails the test: the open picker is then closed so that the test itself ends.
std::optional<HarnessAnswer> answer_after_shutdown(const CommandDispatcher& dispatcher, core::TaskRunner& runner,
                                                   platform::testing::RecordingFileDialogs& dialogs,
                                                   std::string_view name, json arguments)
{
    // The answer may come from a thread of the runner, so it is guarded by a mutex.
    struct Answered {
        std::mutex mutex;
        std::optional<HarnessAnswer> answer;
    };
    // Shared with the callback, which may outlive this function if the command answers late.
    auto answered = std::make_shared<Answered>();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(arguments), [answered](CommandAnswer answer) {
        const std::lock_guard lock(answered->mutex);
        answered->answer = HarnessAnswer{true, answer.resolved, std::move(answer.value)};
    }));
    // The command must have opened its picker before the shutdown starts; otherwise the test could
    // pass without a wait ever being interrupted.
    EXPECT_TRUE(test_support::eventually([&] { return dialogs.open_pickers() == 1; }));
    std::atomic<bool> stopped = false;
    // The shutdown gets its own thread so that a hanging one can be noticed here. The flag is set
    // only once shutdown has returned.
    std::jthread quit([&] {
        runner.shutdown();
        stopped = true;
    });
    EXPECT_TRUE(test_support::eventually([&] { return stopped.load(); })) << "the shutdown waits for the picker";
    // The wait ended by the stop, not by the picker.
    EXPECT_EQ(dialogs.open_pickers(), 1U);
    if (!stopped)
        dialogs.close_open();
    // Joined before the answer is read, so the shutdown has finished even when the picker had to
    // be closed first.
    quit.join();
    // The result is empty if the command never answered, which callers check before they look
    // inside.
    const std::lock_guard lock(answered->mutex);
    return answered->answer;
}

// A pick whose single entry is an error carrying the given text, as for a remote location the
// picker cannot map to a path.
std::vector<ChosenEntry> not_local(std::string text)
{
    std::vector<ChosenEntry> entries;
    entries.emplace_back(std::unexpected(FileDialogError{std::move(text)}));
    return entries;
}

// Sets up one meeting, "meeting-1", with one member, "m1", and a file to attach, then binds the
// attachment commands to a service working in the temporary directory. The service and the tests
// share dialogs_, so what a test scripts is what the command's picker answers.
class FileAttachmentCommands : public ::testing::Test {
protected:
    FileAttachmentCommands()
    {
        domain::Meeting meeting;
        meeting.id = "meeting-1";
        domain::MeetingMember member;
        member.id = "m1";
        member.meeting_id = meeting.id;
        meeting.members.push_back(member);
        // The cache is filled before the service is built and any command runs; the meeting needs
        // its member, because attached files are looked up in that member's workspace.
        meetings_->with_meetings([&](auto& map) { map.emplace(meeting.id, meeting); });
        fs::create_directories(dir_.path() / "host");
        test_support::write_file(dir_.path() / "host/plan.md", "# Plan");

        auto service = std::make_shared<file_attachment::DefaultFileAttachmentService>(
            dir_.path() / "data", meetings_, std::make_shared<DialogFileSelector>(dialogs_), copies_);
        bind_file_attachment_commands(dispatcher_, std::make_shared<FileAttachmentCommandState>(std::move(service)));
    }
    ~FileAttachmentCommands() override
    {
        // The command runner stops first, since commands still running there use the service,
        // which was given copies_.
        runner_.shutdown();
        copies_->shutdown();
    }

    // Where the member's copy of an attached file is expected. The reply gives the same place
    // relative to the workspace, as "attachments/plan.md".
    fs::path attached(std::string_view name) const
    {
        return dir_.path() / "data/agent-workspaces/meetings/meeting-1/members/m1/attachments" / name;
    }

    // Declared first and therefore destroyed last, so the directory outlasts the runners and the
    // dispatcher that work with it.
    test_support::TempDir dir_{"file-attachment-commands"};
    std::shared_ptr<domain::MeetingCache> meetings_ = std::make_shared<domain::MeetingCache>();
    std::shared_ptr<platform::testing::RecordingFileDialogs> dialogs_ =
        std::make_shared<platform::testing::RecordingFileDialogs>();
    std::shared_ptr<core::TaskRunner> copies_ = std::make_shared<core::TaskRunner>();
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(FileAttachmentCommands, AttachesTheFilesTheHostPicks)
{
    dialogs_->script_files(chosen({dir_.path() / "host/plan.md"}));
    const auto answer = invoke(dispatcher_, "add_meeting_files", {{"meetingId", "meeting-1"}});
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(answer.value, (json::array({{{"name", "plan.md"}, {"relativePath", "attachments/plan.md"}}})));
    // Reading the copy back shows that the file was really copied and not just reported.
    EXPECT_EQ(test_support::read_file(attached("plan.md")), "# Plan");
    EXPECT_EQ(dialogs_->files_opened(), 1U);
}

TEST_F(FileAttachmentCommands, AnswersEachOutcomeOfThePickerAndTheService)
{
    // In picked, no value and an empty answer differ: the first expects that no picker opens, the
    // second opens one that is cancelled.
    struct Case {
        std::string_view name;
        json arguments;
        std::optional<platform::FileDialogAnswer> picked;  // none: the picker must not open
        bool resolved;
        json value;
    };
    // The rows share one fixture and run in order, so files attached by an earlier row are still
    // there for later ones.
    const Case cases[] = {
        {"a cancelled picker attaches nothing",
         {{"meetingId", "meeting-1"}},
         platform::FileDialogAnswer{},
         true,
         json::array()},
        {"given paths need no picker",
         {{"meetingId", "meeting-1"}, {"sourcePaths", {(dir_.path() / "host/plan.md").string()}}},
         std::nullopt,
         true,
         json::array({{{"name", "plan.md"}, {"relativePath", "attachments/plan.md"}}})},
        {"an unknown meeting fails before any picker",
         {{"meetingId", "meeting-9"}},
         std::nullopt,
         false,
         {{"message", "Meeting not found: meeting-9"}}},
        {"a relative path is refused",
         {{"meetingId", "meeting-1"}, {"sourcePaths", {"host/plan.md"}}},
         std::nullopt,
         false,
         {{"message", "Invalid meeting file path"}}},
        {"an empty meeting id is refused",
         {{"meetingId", ""}},
         std::nullopt,
         false,
         {{"message", "Invalid meeting file request"}}},
        {"a picked entry without a local path",
         {{"meetingId", "meeting-1"}},
         platform::FileDialogAnswer{not_local("Not a local path: sftp://host/plan.md")},
         false,
         {{"message", "Invalid meeting file path: Not a local path: sftp://host/plan.md"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened_before = dialogs_->files_opened();
        if (c.picked)
            dialogs_->script_files(*c.picked);
        const auto answer = invoke(dispatcher_, "add_meeting_files", c.arguments);
        EXPECT_EQ(answer.resolved, c.resolved);
        EXPECT_EQ(answer.value, c.value);
        // The counter grows over the whole table, so each row is measured against its value just
        // before: one more if the row scripted a picker, unchanged otherwise.
        EXPECT_EQ(dialogs_->files_opened(), opened_before + (c.picked ? 1 : 0));
    }
}

TEST_F(FileAttachmentCommands, AQuitWhileThePickerIsOpenEndsTheCommandAtOnce)
{
    // The next picker stays open without answering, so only the stop request can end the command's
    // wait.
    dialogs_->keep_next_files_open();
    const auto answer =
        answer_after_shutdown(dispatcher_, runner_, *dialogs_, "add_meeting_files", {{"meetingId", "meeting-1"}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->resolved);
    // A stopped wait is rejected with the no-answer text, unlike a cancelled picker, which
    // resolves with an empty array.
    EXPECT_EQ(answer->value, (json{{"message", "The file selection dialog did not return a result."}}));
    EXPECT_FALSE(fs::exists(attached("plan.md")));
}

TEST_F(FileAttachmentCommands, RefusesWithoutAnAttachmentService)
{
    // Uses its own runner and dispatcher, because the fixture's dispatcher already has these
    // commands bound to a working service.
    core::TaskRunner runner;
    CommandDispatcher dispatcher(runner);
    bind_file_attachment_commands(dispatcher, std::make_shared<FileAttachmentCommandState>());
    const auto answer = invoke(dispatcher, "add_meeting_files", {{"meetingId", "meeting-1"}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "File attachments are unavailable."}}));
    runner.shutdown();
}

// A selection kept in memory, recording which change call made each change.
class InMemorySharedDirectories final : public common_skills::SharedDirectorySandboxService {
public:
    explicit InMemorySharedDirectories(std::vector<std::string> selection) : selection_(std::move(selection)) {}
    std::vector<std::string> shared_directories() override
    {
        // Commands may run on a runner thread while the test reads from its own, hence the lock in
        // each accessor.
        const std::lock_guard lock(mutex_);
        return selection_;
    }
    core::Result<void, common_skills::SharedDirectoryError>
    begin_meeting(std::string_view, const std::optional<std::vector<std::string>>&) override
    {
        return {};
    }
    // Keeps no selection per meeting: it answers with the current one whatever the id.
    std::vector<std::string> meeting_directories(std::string_view) override { return shared_directories(); }
    void finish_meeting(std::string_view) override {}
    core::Result<void, common_skills::SharedDirectoryError>
    replace(const std::vector<std::string>& directories) override
    {
        const std::lock_guard lock(mutex_);
        selection_ = directories;
        calls_.push_back("replace");
        return {};
    }
    // Ignores its argument and clears everything. That suffices because the remove command calls
    // this only when no other directory remains.
    core::Result<void, common_skills::SharedDirectoryError> remove(std::string_view) override
    {
        const std::lock_guard lock(mutex_);
        selection_.clear();
        calls_.push_back("remove");
        return {};
    }
    std::vector<std::string> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> selection_;
    std::vector<std::string> calls_;
};

// Creates three real folders and a link to the first, and leaves the choice of service to each
// test through bind.
class SharedDirectoryCommands : public ::testing::Test {
protected:
    SharedDirectoryCommands()
    {
        for (const auto* name : {"a", "b", "c"})
            fs::create_directories(dir_.path() / name);
        // Resolving "a-link" gives "a", which lets the tests tell resolved paths from paths kept
        // as picked.
        fs::create_directory_symlink(dir_.path() / "a", dir_.path() / "a-link");
    }
    ~SharedDirectoryCommands() override { runner_.shutdown(); }

    // Meant to be called once per test, before the first command is invoked.
    void bind(std::shared_ptr<common_skills::SharedDirectorySandboxService> service)
    {
        bind_shared_directory_commands(dispatcher_, std::make_shared<SharedDirectoryCommandState>(std::move(service)),
                                       dialogs_);
    }
    // Resolves the temporary root, because it may itself lie behind a link, as /tmp does on macOS.
    // The add command stores resolved paths, so expected values must be resolved as well.
    std::string dir(std::string_view name) const { return (fs::canonical(dir_.path()) / name).string(); }
    // In wire order.
    static nlohmann::ordered_json configuration(std::vector<std::string> directories)
    {
        return {{"directories", directories}, {"appliesOnNextMeeting", true}};
    }

    test_support::TempDir dir_{"shared-directory-commands"};
    std::shared_ptr<platform::testing::RecordingFileDialogs> dialogs_ =
        std::make_shared<platform::testing::RecordingFileDialogs>();
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(SharedDirectoryCommands, AddsPickedFoldersAfterTheSelectedOnesWithoutRepeats)
{
    auto service = std::make_shared<InMemorySharedDirectories>(std::vector<std::string>{dir("a")});
    bind(service);
    // Covers each case of adding: "a-link" resolves to the selected "a" and is skipped, "c" and
    // "b" are new, "c/" repeats "c", and "gone" does not exist, so it stays as picked. The result
    // is a, c, b, gone.
    dialogs_->script_folders(chosen(
        {dir_.path() / "a-link", dir_.path() / "c", dir_.path() / "b", dir_.path() / "c/", dir_.path() / "gone"}));
    auto answer = invoke(dispatcher_, "add_shared_directories", json::object());
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value, configuration({dir("a"), dir("c"), dir("b"), (dir_.path() / "gone").string()}));

    // A cancelled picker must still answer with the full current selection.
    dialogs_->script_folders(std::nullopt);
    answer = invoke(dispatcher_, "add_shared_directories", json::object());
    EXPECT_EQ(answer.value, configuration({dir("a"), dir("c"), dir("b"), (dir_.path() / "gone").string()}));
    // Two add commands but one replace: the cancelled one changed nothing.
    EXPECT_EQ(service->calls(), std::vector<std::string>{"replace"});
    EXPECT_EQ(invoke(dispatcher_, "get_shared_directory", json::object()).value,
              configuration({dir("a"), dir("c"), dir("b"), (dir_.path() / "gone").string()}));
}

TEST_F(SharedDirectoryCommands, RemovesADirectoryComparedAsAPathAndClearsTheLastOne)
{
    auto service = std::make_shared<InMemorySharedDirectories>(std::vector<std::string>{dir("a"), dir("b")});
    bind(service);
    // The trailing slash must not matter. "a" remains, so this goes through replace.
    auto answer = invoke(dispatcher_, "remove_shared_directory", {{"directory", dir("b") + "/"}});
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value, configuration({dir("a")}));

    // "b" was removed just above, so asking again is refused and leaves the selection as it was.
    answer = invoke(dispatcher_, "remove_shared_directory", {{"directory", dir("b")}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "The shared directory selection has changed."}}));

    // The doubled slash again tests comparison as a path. "a" is the last entry, so this one goes
    // through remove.
    answer = invoke(dispatcher_, "remove_shared_directory", {{"directory", dir_.path().string() + "//a"}});
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value, configuration({}));
    // The refused request in between leaves no trace here.
    EXPECT_EQ(service->calls(), (std::vector<std::string>{"replace", "remove"}));
}

TEST_F(SharedDirectoryCommands, PassOnTheDisabledServicesAnswers)
{
    bind(std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>());
    EXPECT_EQ(invoke(dispatcher_, "get_shared_directory", json::object()).value, configuration({}));
    // This rejection comes from the command's own check, since nothing is selected; the service is
    // not asked to change anything.
    auto answer = invoke(dispatcher_, "remove_shared_directory", {{"directory", dir("a")}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "The shared directory selection has changed."}}));

    // Cancelling stops before replace, so the command resolves even though the service would
    // refuse a change.
    dialogs_->script_folders(std::nullopt);
    answer = invoke(dispatcher_, "add_shared_directories", json::object());
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, configuration({}));

    // With a folder picked, the command reaches replace, and the service's refusal has to come
    // through as the rejection message.
    dialogs_->script_folders(chosen({dir_.path() / "a"}));
    answer = invoke(dispatcher_, "add_shared_directories", json::object());
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", std::string(common_skills::kSharedDirectoriesUnavailableMessage)}}));
}

TEST_F(SharedDirectoryCommands, PickerAnswersReachTheInterface)
{
    // The choice of service does not affect these cases: picking does not use it, and the final
    // add fails before reaching it.
    bind(std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>());
    struct Case {
        std::string_view name;
        std::optional<platform::FileDialogAnswer> picked;  // none: the picker ends without answering
        bool resolved;
        json value;
    };
    // Picked paths come back unresolved, so "a-link" keeps its name. The byte FF is not valid
    // UTF-8 and arrives as EF BF BD, the encoding of U+FFFD.
    const Case cases[] = {
        {"chosen folders in the picker's order",
         platform::FileDialogAnswer{chosen({dir_.path() / "c", dir_.path() / "a-link", "/tmp/\xFFx"})}, true,
         json::array({(dir_.path() / "c").string(), (dir_.path() / "a-link").string(), "/tmp/\xEF\xBF\xBDx"})},
        {"a cancelled picker", platform::FileDialogAnswer{}, true, nullptr},
        {"no answer", std::nullopt, false, {{"message", "The folder selection dialog did not return a result."}}},
        {"an entry without a local path",
         platform::FileDialogAnswer{not_local("Not a local path: smb://nas/x")},
         false,
         {{"message", "Not a local path: smb://nas/x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without an answer scripts nothing, which makes the picker end unanswered.
        if (c.picked)
            dialogs_->script_folders(*c.picked);
        const auto answer = invoke(dispatcher_, "pick_shared_directories", json::object());
        EXPECT_EQ(answer.resolved, c.resolved);
        EXPECT_EQ(answer.value, c.value);
    }
    // add_shared_directories shares the picker's failures.
    EXPECT_EQ(invoke(dispatcher_, "add_shared_directories", json::object()).value,
              (json{{"message", "The folder selection dialog did not return a result."}}));
}

TEST_F(SharedDirectoryCommands, AQuitWhileTheFolderPickerIsOpenEndsTheCommandAtOnce)
{
    for (const std::string_view command : {"pick_shared_directories", "add_shared_directories"}) {
        SCOPED_TRACE(command);
        // Each round needs a fresh runner, because the helper shuts it down.
        core::TaskRunner runner;
        CommandDispatcher dispatcher(runner);
        bind_shared_directory_commands(
            dispatcher,
            std::make_shared<SharedDirectoryCommandState>(
                std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>()),
            dialogs_);
        dialogs_->keep_next_folders_open();
        const auto answer = answer_after_shutdown(dispatcher, runner, *dialogs_, command, json::object());
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->value, (json{{"message", "The folder selection dialog did not return a result."}}));
        // The picker outlives the stopped command. Closing it lets the next round find exactly one
        // open picker, as the helper expects.
        dialogs_->close_open();
    }
}

}  // namespace
}  // namespace talvaro::commands
