/*
 * Turns common skills, their errors and the result variant into JSON and into debug text, and
 * reads a single skill back from JSON. The writers fill ordered objects, so the order of the
 * assignments is the order of the keys in the text. A result gets its status tag first and then
 * the fields of the alternative it holds, with the writers for skill, reason and error supplying
 * the nested values.
 */
#include "domain/contracts/common_skills.hpp"

#include "core/json.hpp"
#include "domain/detail/record_field_reader.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace talvaro::domain {

namespace {

// read_common_skill takes fields[0] to fields[3] by position, so a change of order here must be
// made there too.
constexpr std::array<detail::RecordField, 4> kSkillFields{
    {{"name", true}, {"description", true}, {"filename", true}, {"content", true}}};

// Debug text of a string: quoted, with the usual escapes.
std::string debug_text(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Any other byte is copied unchanged, which includes the remaining control characters and
        // the bytes of UTF-8 sequences.
        default: out += c;
        }
    }
    return out + "\"";
}

// A present text keeps its quotes, so the text None gives Some("None") and cannot be mistaken for
// an absent one.
std::string debug_optional(const std::optional<std::string>& text)
{
    return text ? "Some(" + debug_text(*text) + ")" : std::string("None");
}

}  // namespace

std::string_view to_wire(CommonSkillsUnavailableReason value)
{
    switch (value) {
    case CommonSkillsUnavailableReason::NotInThisBuild: return "not-in-this-build";
    case CommonSkillsUnavailableReason::NotImplemented: return "not-implemented";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new reason lacks its case.
    return "not-implemented";
}

void to_json(nlohmann::ordered_json& out, const CommonSkill& value)
{
    out = nlohmann::ordered_json::object();
    out["name"] = value.name;
    out["description"] = value.description;
    out["filename"] = value.filename;
    out["content"] = value.content;
}

void to_json(nlohmann::ordered_json& out, const CommonSkillError& value)
{
    out = nlohmann::ordered_json::object();
    out["code"] = value.code;
    out["message"] = value.message;
    // Without a filename the key is left out, not written as null.
    if (value.filename)
        out["filename"] = *value.filename;
}

void to_json(nlohmann::ordered_json& out, CommonSkillsUnavailableReason value)
{
    out = to_wire(value);
}

nlohmann::ordered_json common_skills_result_json(const CommonSkillsResult& value)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (const auto* success = std::get_if<CommonSkillsSuccess>(&value)) {
        out["status"] = "success";
        auto skills = nlohmann::ordered_json::array();
        // An empty list still writes "skills" as an empty array, so a success has the key in
        // either case.
        for (const auto& skill : success->skills)
            skills.push_back(skill);
        out["skills"] = std::move(skills);
    } else if (std::holds_alternative<CommonSkillsCancelled>(value)) {
        out["status"] = "cancelled";
    } else if (const auto* unavailable = std::get_if<CommonSkillsUnavailable>(&value)) {
        out["status"] = "unavailable";
        // Goes through the reason's own to_json and so gives the wire text; without that overload
        // the JSON library would write an enum as its number.
        out["reason"] = unavailable->reason;
    } else if (const auto* failure = std::get_if<CommonSkillsFailure>(&value)) {
        out["status"] = "failure";
        out["error"] = failure->error;
    }
    return out;
}

std::string to_json_text(const CommonSkill& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const CommonSkillError& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const CommonSkillsResult& value)
{
    return core::dump_compact(common_skills_result_json(value));
}

ReadResult<CommonSkill> read_common_skill(const nlohmann::json& value)
{
    // Only the object form is accepted here; an array of four strings is refused.
    auto fields = TRY(detail::object_fields(value, "struct CommonSkill", kSkillFields));
    CommonSkill out;
    out.name = TRY(detail::read_field_string(*fields[0]));
    out.description = TRY(detail::read_field_string(*fields[1]));
    out.filename = TRY(detail::read_field_string(*fields[2]));
    out.content = TRY(detail::read_field_string(*fields[3]));
    return out;
}

ReadResult<CommonSkill> read_common_skill_text(std::string_view text)
{
    return detail::read_text<CommonSkill>(text, read_common_skill);
}

std::string debug_string(const CommonSkill& value)
{
    return "CommonSkill { name: " + debug_text(value.name) + ", description: " + debug_text(value.description) +
        ", filename: " + debug_text(value.filename) + ", content: " + debug_text(value.content) + " }";
}

std::string debug_string(const CommonSkillError& value)
{
    return "CommonSkillError { code: " + debug_text(value.code) + ", message: " + debug_text(value.message) +
        ", filename: " + debug_optional(value.filename) + " }";
}

std::string debug_string(const CommonSkillsResult& value)
{
    if (const auto* success = std::get_if<CommonSkillsSuccess>(&value)) {
        std::string skills;
        // The separator goes in front of each skill but the first, so one skill has no comma and
        // an empty list gives "[]".
        for (std::size_t i = 0; i < success->skills.size(); ++i)
            skills += (i > 0 ? ", " : "") + debug_string(success->skills[i]);
        return "Success { skills: [" + skills + "] }";
    }
    if (std::holds_alternative<CommonSkillsCancelled>(value))
        return "Cancelled";
    if (const auto* unavailable = std::get_if<CommonSkillsUnavailable>(&value))
        return std::string("Unavailable { reason: ") +
            (unavailable->reason == CommonSkillsUnavailableReason::NotInThisBuild ? "NotInThisBuild"
                                                                                  : "NotImplemented") +
            " }";
    // The three other alternatives have returned by now, so std::get finds the failure.
    return "Failure { error: " + debug_string(std::get<CommonSkillsFailure>(value).error) + " }";
}

std::ostream& operator<<(std::ostream& out, const CommonSkill& value)
{
    return out << debug_string(value);
}
std::ostream& operator<<(std::ostream& out, const CommonSkillError& value)
{
    return out << debug_string(value);
}

}  // namespace talvaro::domain
