#pragma once

#include "core/file.hpp"
#include "core/result.hpp"
#include "domain/contracts/added_meeting_file.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace talvaro::file_attachment {

enum class FileAttachmentErrorKind {
    Refused,  // a refusal given as text alone (the picker's among them)
    InvalidRequest,
    InvalidPath,
    MeetingNotFound,
    CopyFailed,
};

// What went wrong, with the file operation's own error where a copy failed; the interface shows
// the message as it is.
struct FileAttachmentError {
    using Kind = FileAttachmentErrorKind;
    using Cause = std::variant<std::monostate, core::FileError, std::error_code>;

    Kind kind = Kind::Refused;
    std::string message;
    Cause cause;

    explicit FileAttachmentError(std::string message, Kind kind = Kind::Refused)
        : kind(kind), message(std::move(message))
    {
    }
    // "Failed to copy meeting file: " and the reason.
    static FileAttachmentError copy_failed(std::string_view reason);
    static FileAttachmentError copy_failed(core::FileError error);
    static FileAttachmentError copy_failed(std::error_code error);

    const std::string& display() const { return message; }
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
