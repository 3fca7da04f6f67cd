#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>

namespace talvaro::application_update {

// Why a text is not the JSON form of an update record: not JSON (the parser's error kept), a
// record naming a member twice, or JSON of another shape.
struct UpdateRecordError {
    enum class Kind { Json, RepeatedMember, Shape };

    std::string message;
    Kind kind = Kind::Shape;
    std::optional<core::JsonError> json = std::nullopt;  // for Json

    std::string display() const { return message; }
};

}  // namespace talvaro::application_update
