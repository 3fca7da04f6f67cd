/*
 * Reads and writes the JSON form of an update record and translates website failures into words
 * and error codes. Text is parsed first, then the value overload picks the object or the array
 * reader by JSON type. Both readers share the same member checks and stop at the first failure, so
 * a caller gets a whole record or an error, never a partly filled one. Writing produces the object
 * form only.
 */
#include "application_update/website.hpp"

#include "application_update/detail/record_json.hpp"
#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::application_update {
namespace {

// Nothing is converted: a version given as the number 2 is refused, not read as "2". The type test
// comes first because get<std::string>() throws on any other JSON type.
core::Result<std::string, UpdateRecordError> required_text(const nlohmann::json& value, std::string_view name)
{
    if (!value.is_string())
        return std::unexpected(UpdateRecordError{"\"" + std::string(name) + "\" is not a string"});
    return value.get<std::string>();
}

// Null becomes an empty optional, while an empty string stays a present value. The message names
// one fixed member, so this helper fits only that one.
core::Result<std::optional<std::string>, UpdateRecordError> optional_text(const nlohmann::json& value)
{
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return std::unexpected(UpdateRecordError{"\"release_notes_url\" is neither a string nor null"});
    return std::optional<std::string>(value.get<std::string>());
}

core::Result<UpdateInformation, UpdateRecordError> read_from_object(const nlohmann::json& object)
{
    UpdateInformation information;
    // The order decides which error is reported: an empty object fails on "version" although all
    // three are missing. The last branch below takes every name not matched before it, so a name
    // added here needs its own branch or it would overwrite the signature.
    for (const std::string_view name : {"version", "url", "signature"}) {
        const auto* member = core::get_member(object, name);
        if (!member)
            return std::unexpected(UpdateRecordError{"missing \"" + std::string(name) + "\""});
        auto text = TRY(required_text(*member, name));
        if (name == "version")
            information.version = std::move(text);
        else if (name == "url")
            information.url = std::move(text);
        else
            information.signature = std::move(text);
    }
    // An absent member skips this and leaves the optional empty, the same result as an explicit
    // null.
    if (const auto* notes = core::get_member(object, "release_notes_url"))
        information.release_notes_url = TRY(optional_text(*notes));
    return information;
}

core::Result<UpdateInformation, UpdateRecordError> read_from_array(const nlohmann::json& array)
{
    // Must come before the indexing below, since operator[] on a const array does not check its
    // bounds. Unlike in the object form, missing release notes need a written null: three strings
    // alone are refused.
    if (array.size() != 4)
        return std::unexpected(
            UpdateRecordError{"an array of " + std::to_string(array.size()) + " elements, not the four members"});
    UpdateInformation information;
    information.version = TRY(required_text(array[0], "version"));
    information.url = TRY(required_text(array[1], "url"));
    information.signature = TRY(required_text(array[2], "signature"));
    information.release_notes_url = TRY(optional_text(array[3]));
    return information;
}

}  // namespace

core::Result<UpdateInformation, UpdateRecordError> read_update_information(std::string_view text)
{
    // Repeated members have to be caught while parsing, because a parsed object holds just one
    // value for each key.
    auto value = detail::parse_record_json(text, {detail::RecordPath{}});
    if (!value)
        return std::unexpected(std::move(value.error()));
    return read_update_information(*value);
}

core::Result<UpdateInformation, UpdateRecordError> read_update_information(const nlohmann::json& value)
{
    if (value.is_object())
        return read_from_object(value);
    if (value.is_array())
        return read_from_array(value);
    // Reached by a bare string, number, boolean or null. The error kind is left at its default,
    // Shape.
    return std::unexpected(UpdateRecordError{"neither an object nor an array"});
}

nlohmann::ordered_json to_json_value(const UpdateInformation& information)
{
    // The ordered type keeps members as inserted, so the assignments below fix the order of the
    // written text; plain nlohmann::json would sort them by key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["version"] = information.version;
    object["url"] = information.url;
    object["signature"] = information.signature;
    object["release_notes_url"] = information.release_notes_url ? nlohmann::ordered_json(*information.release_notes_url)
                                                                : nlohmann::ordered_json(nullptr);
    return object;
}

std::string to_json_text(const UpdateInformation& information)
{
    return core::dump_compact(to_json_value(information));
}

AvailableUpdate available_update(const UpdateInformation& information)
{
    return AvailableUpdate{information.version, information.release_notes_url};
}

std::string_view display(WebsiteError error) noexcept
{
    switch (error) {
    case WebsiteError::BadRequest: return "BadRequest";
    case WebsiteError::Unauthorized: return "Unauthorized";
    case WebsiteError::Forbidden: return "Forbidden";
    case WebsiteError::NotFound: return "NotFound";
    case WebsiteError::InvalidResponse: return "InvalidResponse";
    case WebsiteError::Unavailable: return "Unavailable";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new enumerator is not handled.
    return "Unavailable";
}

UpdateErrorCode update_error_code(WebsiteError error) noexcept
{
    // Six failures become four codes, so the result cannot tell NotFound from BadRequest or
    // Forbidden from Unauthorized; display() still does.
    switch (error) {
    case WebsiteError::BadRequest:
    case WebsiteError::NotFound: return UpdateErrorCode::InvalidRequest;
    case WebsiteError::Unauthorized:
    case WebsiteError::Forbidden: return UpdateErrorCode::Unauthorized;
    case WebsiteError::InvalidResponse: return UpdateErrorCode::InvalidResponse;
    case WebsiteError::Unavailable: return UpdateErrorCode::Unavailable;
    }
    return UpdateErrorCode::Unavailable;
}

}  // namespace talvaro::application_update
