#pragma once

#include "core/result.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvaro::domain {

struct CommonSkill {
    std::string name;
    std::string description;
    std::string filename;
    std::string content;
    bool operator==(const CommonSkill&) const = default;
};

struct CommonSkillError {
    std::string code;
    std::string message;
    std::optional<std::string> filename;
    bool operator==(const CommonSkillError&) const = default;
};

// Why common skills cannot be used: the feature is not part of this build (every answer of this
// build), or it is not implemented.
enum class CommonSkillsUnavailableReason { NotInThisBuild, NotImplemented };

struct CommonSkillsSuccess {
    std::vector<CommonSkill> skills;
    bool operator==(const CommonSkillsSuccess&) const = default;
};
struct CommonSkillsCancelled {
    bool operator==(const CommonSkillsCancelled&) const = default;
};
struct CommonSkillsUnavailable {
    CommonSkillsUnavailableReason reason = CommonSkillsUnavailableReason::NotInThisBuild;
    bool operator==(const CommonSkillsUnavailable&) const = default;
};
struct CommonSkillsFailure {
    CommonSkillError error;
    bool operator==(const CommonSkillsFailure&) const = default;
};

// Written with the tag "status" first, then the variant's fields.
using CommonSkillsResult =
    std::variant<CommonSkillsSuccess, CommonSkillsCancelled, CommonSkillsUnavailable, CommonSkillsFailure>;

// "not-in-this-build" or "not-implemented".
std::string_view to_wire(CommonSkillsUnavailableReason value);

void to_json(nlohmann::ordered_json& out, const CommonSkill& value);
void to_json(nlohmann::ordered_json& out, const CommonSkillError& value);
void to_json(nlohmann::ordered_json& out, CommonSkillsUnavailableReason value);
nlohmann::ordered_json common_skills_result_json(const CommonSkillsResult& value);

std::string to_json_text(const CommonSkill& value);
std::string to_json_text(const CommonSkillError& value);
std::string to_json_text(const CommonSkillsResult& value);

// All four keys are required; unknown keys are skipped.
ReadResult<CommonSkill> read_common_skill(const nlohmann::json& value);
ReadResult<CommonSkill> read_common_skill_text(std::string_view text);

// Debug forms: the type or variant name and each field by its field name.
std::string debug_string(const CommonSkill& value);
std::string debug_string(const CommonSkillError& value);
std::string debug_string(const CommonSkillsResult& value);
std::ostream& operator<<(std::ostream& out, const CommonSkill& value);
std::ostream& operator<<(std::ostream& out, const CommonSkillError& value);

}  // namespace talvaro::domain
