#pragma once

// Parsing the update's records: exactly one JSON value, and no member named twice in the objects
// that are records. Objects inside members a record ignores may repeat names, as they are never read.

#include "application_update/update_record_error.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::application_update::detail {

// Where a record sits: the member names leading to it from the top ({} is the top-level value).
using RecordPath = std::vector<std::string>;

// The parsed value, or why the text is refused: "not JSON" (Json, the parser's error kept) or
// "member \"<name>\" given twice" (RepeatedMember).
core::Result<nlohmann::json, UpdateRecordError> parse_record_json(std::string_view text,
                                                                  const std::vector<RecordPath>& records);

}  // namespace talvaro::application_update::detail
