#include "commands/agent_workspace_files.hpp"
#include "commands/external_web_links.hpp"
#include "commands/testing/command_harness.hpp"
#include "common_skills/shared_directory_sandbox/implementation/selected.hpp"
#include "core/task_runner.hpp"
#include "platform/testing/recording_file_opener.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace talvaro::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::FileOpenMode;
using testing::invoke;

// Gives every meeting the same shared directories.
class FixedSharedDirectories final : public common_skills::SharedDirectorySandboxService {
public:
    explicit FixedSharedDirectories(std::vector<std::string> directories) : directories_(std::move(directories)) {}
    std::vector<std::string> shared_directories() override { return directories_; }
    core::Result<void, common_skills::SharedDirectoryError>
    begin_meeting(std::string_view, const std::optional<std::vector<std::string>>&) override
    {
        return {};
    }
    std::vector<std::string> meeting_directories(std::string_view) override { return directories_; }
    void finish_meeting(std::string_view) override {}
    core::Result<void, common_skills::SharedDirectoryError> replace(const std::vector<std::string>&) override
    {
        return {};
    }
    core::Result<void, common_skills::SharedDirectoryError> remove(std::string_view) override { return {}; }

private:
    std::vector<std::string> directories_;
};

void put(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    test_support::write_file(path, "x");
}

domain::MeetingMember member(std::string id)
{
    domain::MeetingMember member;
    member.id = std::move(id);
    member.meeting_id = "meeting-1";
    return member;
}

class WorkspaceFileLinks : public ::testing::Test {
protected:
    WorkspaceFileLinks()
    {
        domain::Meeting meeting;
        meeting.id = "meeting-1";
        meeting.members = {member("m1"), member("m2"), member("m10"), member("m3")};
        meetings_->with_meetings([&](auto& map) { map.emplace(meeting.id, meeting); });

        for (const auto* name : {"notes/plan.md", "report.pdf", "build.SH", "Makefile", "makefile", "tool.app",
                                 "archive.zip", "LICENSE", "photo.JPEG", "page.html"})
            put(workspace("m1") / name);
        put(workspace("m2") / "plan.txt");
        put(workspace("m10") / "secret.txt");
        put(dir_.path() / "outside.txt");
        put(shared() / "design.md");
        fs::create_symlink(dir_.path() / "outside.txt", workspace("m1") / "escape.txt");
        fs::create_symlink(workspace("m1") / "report.pdf", workspace("m1") / "report-link.pdf");
    }
    ~WorkspaceFileLinks() override { runner_.shutdown(); }

    fs::path root() const { return dir_.path() / "data"; }
    fs::path shared() const { return dir_.path() / "shared"; }
    fs::path workspace(std::string_view member_id) const
    {
        return root() / "agent-workspaces/meetings/meeting-1/members" / member_id;
    }

    void bind(std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories,
              std::optional<std::string> opener_failure = std::nullopt)
    {
        opener_ = std::make_shared<platform::testing::RecordingFileOpener>(std::move(opener_failure));
        bind_agent_workspace_file_commands(dispatcher_,
                                           std::make_shared<AgentWorkspaceFileCommandState>(
                                               meetings_, root(), std::move(shared_directories), opener_));
    }

    testing::HarnessAnswer open(std::string_view member_id, std::string_view link,
                                std::string_view meeting_id = "meeting-1")
    {
        return invoke(dispatcher_, "open_agent_workspace_file",
                      {{"meetingId", meeting_id}, {"meetingMemberId", member_id}, {"linkPath", link}});
    }

    test_support::TempDir dir_{"workspace-file-links"};
    std::shared_ptr<domain::MeetingCache> meetings_ = std::make_shared<domain::MeetingCache>();
    std::shared_ptr<platform::testing::RecordingFileOpener> opener_;
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(WorkspaceFileLinks, OpensFilesOfTheMembersWorkspaceInTheModeTheirNameAsksFor)
{
    bind(std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>());
    struct Case {
        std::string_view link;
        std::string_view opened;  // relative to the workspace
        FileOpenMode mode;
    };
    const Case cases[] = {
        {"notes/plan.md", "notes/plan.md", FileOpenMode::TextEditor},
        {"./report.pdf", "report.pdf", FileOpenMode::Default},
        {"report-link.pdf", "report.pdf", FileOpenMode::Default},
        {"photo.JPEG", "photo.JPEG", FileOpenMode::Default},
        {"build.SH", "build.SH", FileOpenMode::TextEditor},
        {"Makefile", "Makefile", FileOpenMode::TextEditor},
        {"makefile", "makefile", FileOpenMode::Reveal},
        {"tool.app", "tool.app", FileOpenMode::Reveal},
        {"archive.zip", "archive.zip", FileOpenMode::Reveal},
        {"LICENSE", "LICENSE", FileOpenMode::Reveal},
        {"page.html", "page.html", FileOpenMode::Reveal},
        {"notes//./plan.md", "notes/plan.md", FileOpenMode::TextEditor},
    };
    const auto canonical_workspace = fs::canonical(workspace("m1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto before = opener_->opened().size();
        const auto answer = open("m1", c.link);
        ASSERT_TRUE(answer.resolved) << answer.value.dump();
        EXPECT_EQ(answer.value, nullptr);
        ASSERT_EQ(opener_->opened().size(), before + 1);
        EXPECT_EQ(opener_->opened().back(), (platform::testing::OpenedFile{canonical_workspace / c.opened, c.mode}));
    }
    // The absolute form of a workspace file is as good as the relative one.
    EXPECT_TRUE(open("m1", (workspace("m1") / "LICENSE").string()).resolved);
}

TEST_F(WorkspaceFileLinks, RefusesEveryLinkOutsideTheGate)
{
    bind(std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>());
    fs::create_directories(root() / "agent-workspaces/meetings/meeting-1/members");
    struct Case {
        std::string meeting;
        std::string member;
        std::string link;
        std::string_view message;
    };
    const Case cases[] = {
        {"meeting-1", "m1", "", "This local file link is invalid."},
        {"meeting-1", "m1", "../m2/plan.txt", "This local file link is invalid."},
        {"meeting-1", "m1", "notes/../../m2/plan.txt", "This local file link is invalid."},
        {"meeting-1", "m1", "../missing/nothing.txt", "This local file link is invalid."},
        {"meeting-1", "m1", (workspace("m2") / "plan.txt").string(),
         "This link points outside the authorized directories."},
        {"meeting-1", "m1", (workspace("m1") / "../m2/plan.txt").string(),
         "This link points outside the authorized directories."},
        {"meeting-1", "m1", (workspace("m10") / "secret.txt").string(),
         "This link points outside the authorized directories."},
        {"meeting-1", "m1", "escape.txt", "This link points outside the authorized directories."},
        {"meeting-1", "m1", (shared() / "design.md").string(), "This link points outside the authorized directories."},
        {"meeting-1", "m1", "notes", "Only regular files can be opened from links."},
        {"meeting-1", "m1", ".", "Only regular files can be opened from links."},
        {"meeting-1", "m1", "plan.md:12", "This linked file does not exist."},
        {"meeting-1", "m1", "notes/plan.md#L3", "This linked file does not exist."},
        {"meeting-1", "m1", "file://" + (workspace("m1") / "LICENSE").string(), "This linked file does not exist."},
        {"meeting-1", "m1", "notes%2Fplan.md", "This linked file does not exist."},
        {"meeting-2", "m1", "LICENSE", "The authorized file locations are unavailable."},
        {"meeting-1", "m4", "LICENSE", "The authorized file locations are unavailable."},
        {"meeting-1", "M1", "LICENSE", "The authorized file locations are unavailable."},
        {"meeting-1", "m3", "LICENSE", "The authorized file locations are unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meeting + " " + c.member + " " + c.link);
        const auto answer = open(c.member, c.link, c.meeting);
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.value, (json{{"message", c.message}}));
    }
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(WorkspaceFileLinks, OpensFilesOfTheMeetingsSharedDirectories)
{
    bind(std::make_shared<FixedSharedDirectories>(std::vector<std::string>{shared().string()}));
    ASSERT_TRUE(open("m1", (shared() / "design.md").string()).resolved);
    EXPECT_EQ(opener_->opened().back(),
              (platform::testing::OpenedFile{fs::canonical(shared() / "design.md"), FileOpenMode::TextEditor}));
    EXPECT_EQ(open("m1", (workspace("m2") / "plan.txt").string()).value,
              (json{{"message", "This link points outside the authorized directories."}}));
}

TEST_F(WorkspaceFileLinks, ReportsAnOpenerFailureWithItsOwnText)
{
    bind(std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(), "no handler");
    const auto answer = open("m1", "report.pdf");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "This linked file could not be opened."}}));
}

class WebLinks : public ::testing::Test {
protected:
    ~WebLinks() override { runner_.shutdown(); }

    void bind(std::optional<std::string> failure = std::nullopt)
    {
        opener_ = std::make_shared<platform::testing::RecordingUrlOpener>(std::move(failure));
        bind_external_web_link_commands(dispatcher_, opener_);
    }

    std::shared_ptr<platform::testing::RecordingUrlOpener> opener_;
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
};

TEST_F(WebLinks, HandsTheSerialisedAddressToTheBrowser)
{
    bind();
    struct Case {
        std::string_view url;
        std::string_view opened;
    };
    constexpr Case kCases[] = {
        {"HTTPS://EXAMPLE.COM/a file.pdf", "https://example.com/a%20file.pdf"},
        {"  https://example.com  ", "https://example.com/"},
        {"http://127.0.0.1:8080/x?y=1#z", "http://127.0.0.1:8080/x?y=1#z"},
        {"https://example.com:443/../docs/", "https://example.com/docs/"},
        {"https://b\xC3\xBC\x63her.example/", "https://xn--bcher-kva.example/"},
        {"https://[::1]/", "https://[::1]/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        const auto answer = invoke(dispatcher_, "open_external_web_url", {{"url", c.url}});
        ASSERT_TRUE(answer.resolved) << answer.value.dump();
        EXPECT_EQ(answer.value, nullptr);
        EXPECT_EQ(opener_->opened().back(), c.opened);
    }
}

TEST_F(WebLinks, RefusesEverythingButPlainHttpAndHttpsAddresses)
{
    bind();
    constexpr std::string_view kRefused[] = {
        "",
        "example.com",
        "//example.com/",
        "https://user@example.com/",
        "https://user:secret@example.com/",
        "https://:secret@example.com/",
        "mailto:someone@example.com",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com/file",
        "data:text/html,hi",
        "https://exa\tmple.com/",
        "https://example.com/\n",
        "https://example.com/a\rb",
        "https://example.com/\x7F",
        "https://example.com/\xC2\x85",
        "https://exa mple.com/",
        "https:///",
    };
    for (const auto url : kRefused) {
        SCOPED_TRACE(url);
        const auto answer = invoke(dispatcher_, "open_external_web_url", {{"url", url}});
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.value, (json{{"message", "Only valid HTTP or HTTPS web links can be opened."}}));
    }
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(WebLinks, ReportsABrowserThatCannotBeStarted)
{
    bind("no handler for https");
    const auto answer = invoke(dispatcher_, "open_external_web_url", {{"url", "https://example.com/"}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, (json{{"message", "This web link could not be opened in your browser. Try again."}}));
}

}  // namespace
}  // namespace talvaro::commands
