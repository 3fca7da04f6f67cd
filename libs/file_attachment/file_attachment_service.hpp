#pragma once

#include "core/result.hpp"
#include "domain/contracts/added_meeting_file.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::file_attachment {

// One message; the interface shows it as it is.
struct FileAttachmentError {
    std::string message;
    const std::string& display() const { return message; }
    bool operator==(const FileAttachmentError&) const = default;
};

// Lets the Host pick files; a cancelled picker gives an empty list. A stop request ends the
// wait for the Host with a failure.
class FileSelector {
public:
    virtual ~FileSelector() = default;
    virtual core::Result<std::vector<std::string>, FileAttachmentError> select_files(std::stop_token stop) = 0;
};

class FileAttachmentService {
public:
    virtual ~FileAttachmentService() = default;
    // Puts every file into every member's workspace under "attachments/"; without paths the Host
    // picks them, waited for until `stop` is requested. One entry per file, in order.
    virtual core::Result<std::vector<domain::AddedMeetingFile>, FileAttachmentError>
    add(std::string_view meeting_id, std::optional<std::vector<std::string>> paths, std::stop_token stop) = 0;
};

}  // namespace talvaro::file_attachment
