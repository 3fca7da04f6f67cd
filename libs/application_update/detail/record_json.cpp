#include "application_update/detail/record_json.hpp"

#include "core/json.hpp"

#include <algorithm>
#include <optional>

namespace talvaro::application_update::detail {
namespace {

// The member names of the path, or nothing when an array lies on the way (no record sits inside one).
std::optional<RecordPath> names_only(std::span<const core::JsonPathStep> path)
{
    RecordPath names;
    for (const auto& step : path) {
        const auto* name = std::get_if<std::string>(&step);
        if (name == nullptr)
            return std::nullopt;
        names.push_back(*name);
    }
    return names;
}

}  // namespace

core::Result<nlohmann::json, UpdateRecordError> parse_record_json(std::string_view text,
                                                                  const std::vector<RecordPath>& records)
{
    std::size_t deepest = 0;
    for (const auto& record : records)
        deepest = std::max(deepest, record.size());
    std::optional<std::string> repeated;
    // Read on after a repeat, so that text that is not JSON is refused as such wherever it lies.
    const auto note = [&](std::span<const core::JsonPathStep> path, std::string_view name) {
        if (repeated || path.size() > deepest)
            return true;
        const auto names = names_only(path);
        if (names && std::ranges::find(records, *names) != records.end())
            repeated = std::string(name);
        return true;
    };
    auto value = core::parse_json_noting_repeats(text, note);
    if (!value)
        return std::unexpected(
            UpdateRecordError{std::string("not JSON"), UpdateRecordError::Kind::Json, std::move(value.error())});
    if (repeated)
        return std::unexpected(
            UpdateRecordError{"member \"" + *repeated + "\" given twice", UpdateRecordError::Kind::RepeatedMember});
    return std::move(*value);
}

}  // namespace talvaro::application_update::detail
