/*
 * Puts a set of files into the workspace of each member of a meeting, or reports one failure for
 * the whole request. add() checks the request, finds the meeting, asks the selector when no paths
 * came, turns each path into a SelectedFile, and only then starts one copy job per member and
 * file. The jobs record their outcomes in a shared CopyJobs under its mutex, and add() waits there
 * until none is running, which is what lets a job use the service through a plain `this`.
 */
#include "file_attachment/default_file_attachment_service.hpp"

#include "agent_client/acp/agent_workspaces.hpp"
#include "core/utf8.hpp"
#include "file_attachment/detail/clone_file.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace talvaro::file_attachment {

namespace {

constexpr std::string_view kInvalidRequest = "Invalid meeting file request";
constexpr std::string_view kInvalidPath = "Invalid meeting file path";

std::unexpected<FileAttachmentError> fail(std::string message, FileAttachmentErrorKind kind)
{
    return std::unexpected(FileAttachmentError(std::move(message), kind));
}

// The outcomes of one call's copies, filled by the jobs.
struct CopyJobs {
    std::mutex mutex;
    std::condition_variable done;
    // Jobs counted in and not yet ended; add() sleeps until this is back to 0.
    std::size_t running = 0;
    // One slot per pair, empty where the copy succeeded. With 3 members and 2 files there are 6
    // slots, and the second member's first file has slot 2.
    std::vector<std::optional<FileAttachmentError>> failures;
};

}  // namespace

core::Result<SelectedFile, FileAttachmentError> selected_file(std::string_view text)
{
    const std::filesystem::path path(text);
    if (!path.is_absolute())
        return fail(std::string(kInvalidPath), FileAttachmentErrorKind::InvalidPath);
    // "/host/plan.md" gives plan.md, while "/host/" gives an empty name and "/host/.." gives "..",
    // neither of which can name a copy.
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name))
        return fail(std::string(kInvalidPath), FileAttachmentErrorKind::InvalidPath);
    return SelectedFile{name, "attachments/" + name, path};
}

std::filesystem::path member_workspace(const std::filesystem::path& workspace_root, const domain::MeetingMember& member)
{
    agent_client::MeetingInteractionContext context;
    context.meeting_id = member.meeting_id;
    context.meeting_member_id = member.id;
    return agent_client::acp_workspace::agent_meeting_member_workspace_at(workspace_root, context);
}

DefaultFileAttachmentService::DefaultFileAttachmentService(std::filesystem::path workspace_root,
                                                           std::shared_ptr<domain::MeetingCache> meeting_cache,
                                                           std::shared_ptr<FileSelector> file_selector,
                                                           std::shared_ptr<core::TaskRunner> tasks)
    : workspace_root_(std::move(workspace_root)), meeting_cache_(std::move(meeting_cache)),
      file_selector_(std::move(file_selector)), tasks_(std::move(tasks))
{
}

core::Result<void, FileAttachmentError> DefaultFileAttachmentService::copy_file(const domain::MeetingMember& member,
                                                                                const SelectedFile& file) const
{
    const auto workspace = member_workspace(workspace_root_, member);
    std::error_code error;
    // An existing folder is no error here. clone_file_or_copy() creates only the attachments
    // folder, so the workspace has to be there first.
    std::filesystem::create_directories(workspace, error);
    if (error)
        return std::unexpected(FileAttachmentError::copy_failed(error));
    return clone_file_or_copy(file.source, workspace, file.name);
}

core::Result<std::vector<domain::AddedMeetingFile>, FileAttachmentError>
DefaultFileAttachmentService::add(std::string_view meeting_id, std::optional<std::vector<std::string>> paths,
                                  std::stop_token stop)
{
    if (meeting_id.empty())
        return fail(std::string(kInvalidRequest), FileAttachmentErrorKind::InvalidRequest);
    // Checked ahead of the meeting lookup, so a relative path is reported even for an unknown
    // meeting. Picked paths come later and meet the same rule in selected_file().
    if (paths)
        for (const auto& path : *paths)
            if (!std::filesystem::path(path).is_absolute())
                return fail(std::string(kInvalidPath), FileAttachmentErrorKind::InvalidPath);
    auto meeting = meeting_cache_->get(meeting_id);
    if (!meeting)
        return fail("Meeting not found: " + std::string(meeting_id), FileAttachmentErrorKind::MeetingNotFound);
    if (!paths)
        paths = TRY(file_selector_->select_files(std::move(stop)));

    // Every path is settled before the first job starts, so one bad path means that nothing is
    // copied for any member.
    std::vector<SelectedFile> files;
    for (const auto& path : *paths)
        files.push_back(TRY(selected_file(path)));

    auto jobs = std::make_shared<CopyJobs>();
    jobs->failures.resize(meeting->members.size() * files.size());
    std::size_t pair = 0;
    for (const auto& member : meeting->members) {
        for (const auto& file : files) {
            const std::size_t slot = pair++;
            {
                // Counted before spawn(), since the job may end before spawn() returns and its
                // decrement would then wrap the unsigned count.
                std::lock_guard lock(jobs->mutex);
                ++jobs->running;
            }
            const bool started = tasks_->spawn("attach-copy", [this, jobs, slot, member, file](std::stop_token) {
                auto copied = copy_file(member, file);
                std::lock_guard lock(jobs->mutex);
                if (!copied)
                    jobs->failures[slot] = std::move(copied.error());
                --jobs->running;
                jobs->done.notify_all();
            });
            if (!started) {
                // No job will run for this pair, so its count is taken back here; otherwise the
                // wait below would not end.
                std::lock_guard lock(jobs->mutex);
                --jobs->running;
                jobs->failures[slot] = FileAttachmentError::copy_failed("the copy could not be started");
            }
        }
    }
    {
        std::unique_lock lock(jobs->mutex);
        // Without members or files the count is still 0 and the wait passes at once.
        jobs->done.wait(lock, [&] { return jobs->running == 0; });
        // The lowest slot wins, whichever job ended first. Copies that succeeded stay in place.
        for (auto& failure : jobs->failures)
            if (failure)
                return std::unexpected(std::move(*failure));
    }

    std::vector<domain::AddedMeetingFile> added;
    added.reserve(files.size());
    for (const auto& file : files)
        added.push_back(domain::AddedMeetingFile{file.name, file.relative_path});
    return added;
}

}  // namespace talvaro::file_attachment
