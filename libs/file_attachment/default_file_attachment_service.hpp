#pragma once

#include "core/task_runner.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "file_attachment/file_attachment_service.hpp"

#include <filesystem>
#include <memory>

namespace talvaro::file_attachment {

// One file accepted for attaching.
struct SelectedFile {
    std::string name;
    std::string relative_path;  // "attachments/<name>"
    std::filesystem::path source;
};

// The file's own name as it goes into the workspaces, or "Invalid meeting file path".
core::Result<SelectedFile, FileAttachmentError> selected_file(std::string_view path);

// A member's workspace, the same folder the member's agent is given:
// root/agent-workspaces/meetings/<meeting>/members/<member>, both ids made safe.
std::filesystem::path member_workspace(const std::filesystem::path& workspace_root,
                                       const domain::MeetingMember& member);

class DefaultFileAttachmentService final : public FileAttachmentService {
public:
    // The copies run as jobs on `tasks`, one per (member, file) pair, all awaited.
    DefaultFileAttachmentService(std::filesystem::path workspace_root,
                                 std::shared_ptr<domain::MeetingCache> meeting_cache,
                                 std::shared_ptr<FileSelector> file_selector, std::shared_ptr<core::TaskRunner> tasks);

    core::Result<std::vector<domain::AddedMeetingFile>, FileAttachmentError>
    add(std::string_view meeting_id, std::optional<std::vector<std::string>> paths, std::stop_token stop) override;

    core::Result<void, FileAttachmentError> copy_file(const domain::MeetingMember& member,
                                                      const SelectedFile& file) const;

private:
    // Every file into every member's workspace, the copies running at once; the first failure
    // in (member, file) order once all have ended.
    core::Result<void, FileAttachmentError> copy_to_members(const std::vector<domain::MeetingMember>& members,
                                                            const std::vector<SelectedFile>& files) const;

    std::filesystem::path workspace_root_;
    std::shared_ptr<domain::MeetingCache> meeting_cache_;
    std::shared_ptr<FileSelector> file_selector_;
    std::shared_ptr<core::TaskRunner> tasks_;
};

}  // namespace talvaro::file_attachment
