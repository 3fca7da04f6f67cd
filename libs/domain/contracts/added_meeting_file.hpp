/*
 * Declares the record for a file added to a meeting, the function that derives its path from the
 * name, and its JSON writers.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace talvaro::domain {

struct AddedMeetingFile {
    std::string name;
    std::string relative_path;  // "attachments/<name>"
    bool operator==(const AddedMeetingFile&) const = default;
};

AddedMeetingFile added_meeting_file(std::string_view name);

void to_json(nlohmann::ordered_json& out, const AddedMeetingFile& value);
std::string to_json_text(const AddedMeetingFile& value);

}  // namespace talvaro::domain
