/*
 * Pairs an attachment's name with its path and writes both as compact JSON.
 */
#include "domain/contracts/added_meeting_file.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::domain {

AddedMeetingFile added_meeting_file(std::string_view name)
{
    // The name is joined as it stands: "plan.pdf" gives the path "attachments/plan.pdf".
    return {std::string(name), "attachments/" + std::string(name)};
}

void to_json(nlohmann::ordered_json& out, const AddedMeetingFile& value)
{
    out = nlohmann::ordered_json::object();
    out["name"] = value.name;
    out["relativePath"] = value.relative_path;
}

std::string to_json_text(const AddedMeetingFile& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}

}  // namespace talvaro::domain
