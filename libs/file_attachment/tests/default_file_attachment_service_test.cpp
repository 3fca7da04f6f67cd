/*
 * Runs the service against real files in a temporary directory, with a real cache and task runner;
 * only the selector is scripted. The fixture keeps the Host's files under "host" and the
 * workspaces under "data", which does not exist until a copy creates it. Tests call add() on a
 * service built for that one call, then look at the result and at the disk. Some plant links or
 * files in a workspace beforehand, or shut the runner down, to reach the failure paths.
 */
#include "file_attachment/default_file_attachment_service.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace talvaro::file_attachment {
namespace {

namespace fs = std::filesystem;

// Gives the same prepared answer to each call and records what it was asked.
class ScriptedSelector final : public FileSelector {
public:
    explicit ScriptedSelector(core::Result<std::vector<std::string>, FileAttachmentError> answer)
        : answer_(std::move(answer))
    {
    }
    core::Result<std::vector<std::string>, FileAttachmentError> select_files(std::stop_token stop) override
    {
        ++calls;
        stop_requested = stop.stop_requested();
        // Returned as a copy, not moved out, so one selector can serve several calls.
        return answer_;
    }
    int calls = 0;
    bool stop_requested = false;  // as the last call saw its token

private:
    core::Result<std::vector<std::string>, FileAttachmentError> answer_;
};

// Ids count from 1 while the vector counts from 0, so members[0] is "meeting-1-0-member-1".
domain::Meeting meeting_of(std::size_t members)
{
    domain::Meeting meeting;
    meeting.id = "meeting-1-0";
    for (std::size_t i = 1; i <= members; ++i) {
        domain::MeetingMember member;
        member.id = meeting.id + "-member-" + std::to_string(i);
        member.meeting_id = meeting.id;
        member.agent_member.name = "Agent " + std::to_string(i);
        // The second member's session has failed, yet the tests expect files in its workspace too:
        // status plays no part in attaching.
        member.status = i == 2 ? domain::MeetingMemberStatus::SessionFailed : domain::MeetingMemberStatus::Joined;
        meeting.members.push_back(member);
    }
    return meeting;
}

class FileAttachment : public ::testing::Test {
protected:
    FileAttachment()
    {
        fs::create_directories(host());
        std::ofstream(host() / "plan.md") << "# Plan";
        std::ofstream(host() / "data.csv") << "a,b";
        cache_->with_meetings([&](auto& meetings) { meetings.emplace(meeting_.id, meeting_); });
    }
    // Runs before the members are destroyed, so the temporary directory still exists while the
    // runner shuts down.
    ~FileAttachment() override { tasks_->shutdown(); }

    fs::path host() const { return dir_.path() / "host"; }
    fs::path root() const { return dir_.path() / "data"; }
    // Asks the code under test for the folder, so the literal path in the first test is what pins
    // the layout. `member` counts from 0, and at() throws for 3 or more.
    fs::path workspace(std::size_t member) const { return member_workspace(root(), meeting_.members.at(member)); }
    // The selector may stay null as long as the test passes paths, because add() touches it only
    // without them.
    DefaultFileAttachmentService service(std::shared_ptr<FileSelector> selector = nullptr)
    {
        return DefaultFileAttachmentService(root(), cache_, std::move(selector), tasks_);
    }
    std::string path(const char* name) const { return (host() / name).string(); }

    test_support::TempDir dir_;
    domain::Meeting meeting_ = meeting_of(3);
    std::shared_ptr<domain::MeetingCache> cache_ = std::make_shared<domain::MeetingCache>();
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
};

TEST_F(FileAttachment, TwoFilesReachEveryMembersWorkspace)
{
    auto added = service().add(meeting_.id, std::vector{path("plan.md"), path("data.csv")}, {});
    ASSERT_TRUE(added.has_value()) << added.error().message;
    EXPECT_EQ(*added,
              (std::vector<domain::AddedMeetingFile>{{"plan.md", "attachments/plan.md"},
                                                     {"data.csv", "attachments/data.csv"}}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(test_support::read_file(workspace(i) / "attachments/plan.md"), "# Plan");
        EXPECT_EQ(test_support::read_file(workspace(i) / "attachments/data.csv"), "a,b");
    }
    // Spelled out by hand, since workspace() would follow any change in member_workspace().
    EXPECT_EQ(workspace(0), root() / "agent-workspaces/meetings/meeting-1-0/members/meeting-1-0-member-1");
}

TEST_F(FileAttachment, RequestsAreCheckedBeforeAnythingIsCopied)
{
    struct Case {
        std::string meeting_id;
        std::vector<std::string> paths;
        const char* expected;
    };
    // The first three cases also fix the order of the checks. The empty id wins over the relative
    // path beside it, and the relative path wins over the unknown meeting. The last three put a
    // good path first, so copying plan.md before looking at the second path would show up on disk.
    // The byte 0xff cannot occur in UTF-8.
    const Case cases[] = {
        {"", {"relative.txt"}, "Invalid meeting file request"},
        {"meeting-none", {path("plan.md"), "relative.txt"}, "Invalid meeting file path"},
        {"meeting-none", {path("plan.md")}, "Meeting not found: meeting-none"},
        {meeting_.id, {path("plan.md"), (host() / "..").string()}, "Invalid meeting file path"},
        {meeting_.id, {path("plan.md"), host().string() + "/"}, "Invalid meeting file path"},
        {meeting_.id, {path("plan.md"), (host() / "\xff.txt").string()}, "Invalid meeting file path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto added = service().add(c.meeting_id, c.paths, {});
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, c.expected);
    }
    // Even the root is missing, so no case got as far as creating a workspace.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(FileAttachment, WithoutPathsTheHostPicksAndACancelledPickerAttachesNothing)
{
    auto picker = std::make_shared<ScriptedSelector>(std::vector<std::string>{path("plan.md")});
    auto added = service(picker).add(meeting_.id, std::nullopt, {});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->size(), 1u);
    EXPECT_EQ(picker->calls, 1);

    // An empty pick is a success with no entries, not an error.
    auto cancelled = std::make_shared<ScriptedSelector>(std::vector<std::string>{});
    auto none = service(cancelled).add(meeting_.id, std::nullopt, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    auto failing = std::make_shared<ScriptedSelector>(std::unexpected(FileAttachmentError{"picker failed"}));
    // The selector's own error comes back unchanged, without the copy prefix.
    EXPECT_EQ(service(failing).add(meeting_.id, std::nullopt, {}).error().message, "picker failed");

    // The caller's stop request reaches the picker's wait.
    std::stop_source stop;
    // Requested before the call, so the selector sees it at once. The scripted one answers anyway
    // and add() still succeeds, because the copies do not look at the token.
    stop.request_stop();
    // The earlier call passed an empty token, which proves that the flag changes because of the
    // next one.
    EXPECT_FALSE(picker->stop_requested);
    ASSERT_TRUE(service(picker).add(meeting_.id, std::nullopt, stop.get_token()).has_value());
    EXPECT_TRUE(picker->stop_requested);
}

TEST_F(FileAttachment, AttachingAgainReplacesTheEarlierFile)
{
    ASSERT_TRUE(service().add(meeting_.id, std::vector{path("plan.md")}, {}).has_value());
    // The temporary stream closes at the end of the statement, so the new text is on disk before
    // add() reads it.
    std::ofstream(host() / "plan.md") << "# Plan, second draft";
    ASSERT_TRUE(service().add(meeting_.id, std::vector{path("plan.md")}, {}).has_value());
    EXPECT_EQ(test_support::read_file(workspace(1) / "attachments/plan.md"), "# Plan, second draft");
}

TEST_F(FileAttachment, APlantedAttachmentsLinkIsRefusedAndNothingOutsideTheWorkspaceChanges)
{
    const auto outside = dir_.path() / "outside";
    fs::create_directories(outside);
    // No add() has run yet, so the workspace must be made by hand to hold the link.
    fs::create_directories(workspace(1));
    // Planted for the middle of three members, so that one failing pair has neighbours whose
    // copies succeed.
    fs::create_symlink(outside, workspace(1) / "attachments");
    auto added = service().add(meeting_.id, std::vector{path("plan.md")}, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message,
              "Failed to copy meeting file: " + (workspace(1) / "attachments").string() +
                  " is not a folder inside the member's workspace");
    EXPECT_TRUE(fs::is_empty(outside));
    // The other members' copies stay in place.
    EXPECT_TRUE(fs::exists(workspace(0) / "attachments/plan.md"));

    // Removes the link itself, not the folder it points to. A plain file then takes its place,
    // which mkdirat() also reports as existing and which only the open after it refuses.
    fs::remove(workspace(1) / "attachments");
    std::ofstream(workspace(1) / "attachments") << "a file";
    EXPECT_FALSE(service().add(meeting_.id, std::vector{path("plan.md")}, {}));
}

TEST_F(FileAttachment, APlantedFileLinkIsReplacedNotWrittenThrough)
{
    const auto secret = dir_.path() / "host-secret.txt";
    std::ofstream(secret) << "the Host's own";
    fs::create_directories(workspace(0) / "attachments");
    fs::create_symlink(secret, workspace(0) / "attachments/plan.md");
    ASSERT_TRUE(service().add(meeting_.id, std::vector{path("plan.md")}, {}).has_value());
    // Reading plan.md alone would prove little: a copy written through the link would read back as
    // "# Plan" too. That it is no longer a link, and that the secret kept its text, tells the two
    // apart.
    EXPECT_FALSE(fs::is_symlink(workspace(0) / "attachments/plan.md"));
    EXPECT_EQ(test_support::read_file(workspace(0) / "attachments/plan.md"), "# Plan");
    EXPECT_EQ(test_support::read_file(secret), "the Host's own");
}

TEST_F(FileAttachment, SourcesThatAreNotRegularFilesAreRefused)
{
    const auto fifo = host() / "pipe";
    // Nothing ever writes to this FIFO, so a blocking open would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // All three open without error and are turned away by the file type alone. Every member fails
    // with the same message, so it does not matter whose failure is returned.
    for (const auto& source : {fifo, fs::path("/dev/zero"), host()}) {
        SCOPED_TRACE(source.string());
        auto added = service().add(meeting_.id, std::vector{source.string()}, {});
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, "Failed to copy meeting file: " + source.string() + " is not a regular file");
    }
    auto missing = service().add(meeting_.id, std::vector{path("missing.txt")}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Failed to copy meeting file: open " + path("missing.txt") + ": No such file or directory (os error 2)");
}

TEST_F(FileAttachment, AFailedCopyKeepsTheFileErrorItCameFrom)
{
    auto missing = service().add(meeting_.id, std::vector{path("missing.txt")}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FileAttachmentErrorKind::CopyFailed);
    // A failed system call carries its FileError along, so callers can read the error number
    // without parsing the message.
    const auto* cause = std::get_if<core::FileError>(&missing.error().cause);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->operation, "open");
    EXPECT_EQ(cause->error_number, ENOENT);

    auto directory = service().add(meeting_.id, std::vector{host().string()}, {});
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, FileAttachmentErrorKind::CopyFailed);
    // Opening a directory for reading works, so its refusal is text alone and has no system error
    // to keep.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(directory.error().cause));

    auto unknown = service().add("meeting-none", std::vector{path("plan.md")}, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, FileAttachmentErrorKind::MeetingNotFound);
}

TEST_F(FileAttachment, ACopyTheRunnerRefusesIsThatPairsFailure)
{
    // From here spawn() turns jobs down, so all three pairs take the branch that fills the slot
    // without a job. The call must still return rather than wait for them.
    tasks_->shutdown();
    auto added = service().add(meeting_.id, std::vector{path("plan.md")}, {});
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().message.starts_with("Failed to copy meeting file: "));
}

}  // namespace
}  // namespace talvaro::file_attachment
