/*
 * Turns the update types into the words and JSON the interface reads, and into words for log
 * records. Each to_json_text wraps the to_json_value of the same type, and the larger values are
 * built from the smaller ones: an event holds a status, which may hold an offer and an error.
 * Objects are ordered_json, so members appear in the order they are assigned and reordering
 * assignments changes the text.
 */
#include "application_update/commands.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::application_update {
namespace {

// An absent text becomes null instead of a missing member, while a present but empty one stays an
// empty string.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Merges several lambdas into one visitor. std::visit needs a match for every alternative, so a
// new state without its own lambda fails to compile in both visits below.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string_view json_word(UpdateErrorCode code) noexcept
{
    // There is no default label, so a compiler can warn about an enumerator left out. The return
    // after the switch covers values outside the enumeration.
    switch (code) {
    case UpdateErrorCode::InvalidRequest: return "invalidRequest";
    case UpdateErrorCode::InvalidResponse: return "invalidResponse";
    case UpdateErrorCode::Unauthorized: return "unauthorized";
    case UpdateErrorCode::Unavailable: return "unavailable";
    case UpdateErrorCode::DownloadFailed: return "downloadFailed";
    case UpdateErrorCode::VerificationFailed: return "verificationFailed";
    case UpdateErrorCode::InstallationFailed: return "installationFailed";
    }
    return "unavailable";
}

// Differs from json_word only in the capital first letter, so a new code needs an entry in both
// tables.
std::string_view log_word(UpdateErrorCode code) noexcept
{
    switch (code) {
    case UpdateErrorCode::InvalidRequest: return "InvalidRequest";
    case UpdateErrorCode::InvalidResponse: return "InvalidResponse";
    case UpdateErrorCode::Unauthorized: return "Unauthorized";
    case UpdateErrorCode::Unavailable: return "Unavailable";
    case UpdateErrorCode::DownloadFailed: return "DownloadFailed";
    case UpdateErrorCode::VerificationFailed: return "VerificationFailed";
    case UpdateErrorCode::InstallationFailed: return "InstallationFailed";
    }
    return "Unavailable";
}

std::string_view UpdateStatus::status_word() const noexcept
{
    return std::visit(Overloaded{
                          [](const Idle&) { return std::string_view("idle"); },
                          [](const Checking&) { return std::string_view("checking"); },
                          [](const Current&) { return std::string_view("current"); },
                          [](const Available&) { return std::string_view("available"); },
                          [](const Downloading&) { return std::string_view("downloading"); },
                          [](const Ready&) { return std::string_view("ready"); },
                          [](const Installing&) { return std::string_view("installing"); },
                          [](const Failed&) { return std::string_view("failed"); },
                      },
                      state);
}

bool UpdateStatus::is_busy() const noexcept
{
    // Unlike the visits, this list is not checked by the compiler: a new state counts as not busy
    // until it is added here.
    return is<Checking>() || is<Downloading>() || is<Installing>();
}

// The enumeration has one value, so the argument is not looked at; a second value would need a
// switch here.
std::string_view json_word(UpdateCommandError) noexcept
{
    return "invalidAction";
}

nlohmann::ordered_json to_json_value(const AvailableUpdate& update)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["version"] = update.version;
    object["releaseNotesUrl"] = optional_text(update.release_notes_url);
    return object;
}

nlohmann::ordered_json to_json_value(const UpdateError& error)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The code is wrapped in an object, as in {"code":"downloadFailed"}, not written as a bare
    // word.
    object["code"] = std::string(json_word(error.code));
    return object;
}

nlohmann::ordered_json to_json_value(const UpdateStatus& status)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Assigned before the visit so that "status" comes first. The states without data add nothing,
    // so Current becomes {"status":"current"}.
    object["status"] = std::string(status.status_word());
    std::visit(Overloaded{
                   [](const UpdateStatus::Idle&) {},
                   [](const UpdateStatus::Checking&) {},
                   [](const UpdateStatus::Current&) {},
                   [&](const UpdateStatus::Available& s) { object["update"] = to_json_value(s.update); },
                   [&](const UpdateStatus::Downloading& s) {
                       object["update"] = to_json_value(s.update);
                       // At 42 percent the object ends with "percent":42; before the first
                       // progress it ends with "percent":null, so a reader can tell unknown from
                       // 0.
                       object["percent"] = s.percent ? nlohmann::ordered_json(static_cast<unsigned>(*s.percent))
                                                     : nlohmann::ordered_json(nullptr);
                   },
                   [&](const UpdateStatus::Ready& s) { object["update"] = to_json_value(s.update); },
                   [&](const UpdateStatus::Installing& s) { object["update"] = to_json_value(s.update); },
                   [&](const UpdateStatus::Failed& s) {
                       object["error"] = to_json_value(s.error);
                       // A failed check has no offer, giving
                       // {"status":"failed","error":{"code":"unavailable"},"update":null} for that
                       // code.
                       object["update"] = s.update ? to_json_value(*s.update) : nlohmann::ordered_json(nullptr);
                   },
               },
               status.state);
    return object;
}

nlohmann::ordered_json to_json_value(const UpdateStatusEvent& event)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The status is nested, not merged into the event: an idle one gives
    // {"state":{"status":"idle"}}.
    object["state"] = to_json_value(event.state);
    return object;
}

nlohmann::ordered_json to_json_value(UpdateCommandError error)
{
    // The string converts to a JSON string value, so the text form below includes the quotation
    // marks.
    return std::string(json_word(error));
}

std::string to_json_text(const AvailableUpdate& update)
{
    return core::dump_compact(to_json_value(update));
}

std::string to_json_text(const UpdateStatus& status)
{
    return core::dump_compact(to_json_value(status));
}

std::string to_json_text(const UpdateStatusEvent& event)
{
    return core::dump_compact(to_json_value(event));
}

std::string to_json_text(UpdateCommandError error)
{
    return core::dump_compact(to_json_value(error));
}

}  // namespace talvaro::application_update
