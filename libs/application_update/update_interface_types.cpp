/*
 * Describes the update statuses, offers and errors as interface types and hands them to a registry
 * one at a time. The list is built afresh on each registration. Its entries point to one another
 * by name, as UpdateStatusEvent does to UpdateStatus, so renaming a type means changing its
 * references too.
 */
#include "application_update/update_interface_types.hpp"

#include "application_update/commands.hpp"

#include <string>
#include <vector>

namespace talvaro::application_update {
namespace {

using domain::InterfaceTypeDescription;
using domain::ts_required;
using domain::TsType;

constexpr const char* kCommandsSite = "application_update/commands";

// Puts the literal tag in front of the given fields, so status("ready", {update()}) becomes an
// object with "status" and then "update". The tag is what tells the members of the union apart.
TsType status(std::string word, std::vector<domain::TsField> fields = {})
{
    fields.insert(fields.begin(), ts_required("status", TsType::literal(std::move(word))));
    return TsType::object(std::move(fields));
}

TsType error_codes()
{
    std::vector<std::string> words;
    // Written out by hand: a new enumerator stays out of the described union until it is added
    // here.
    for (const auto code :
         {UpdateErrorCode::InvalidRequest, UpdateErrorCode::InvalidResponse, UpdateErrorCode::Unauthorized,
          UpdateErrorCode::Unavailable, UpdateErrorCode::DownloadFailed, UpdateErrorCode::VerificationFailed,
          UpdateErrorCode::InstallationFailed})
        words.emplace_back(json_word(code));
    return TsType::literal_union(std::move(words));
}

std::vector<InterfaceTypeDescription> update_descriptions()
{
    using T = TsType;
    // The offer is never null in the statuses that use this. The failed status spells out its own
    // nullable field instead.
    const auto update = [] { return ts_required("update", T::reference("AvailableUpdate")); };
    return {
        {"AvailableUpdate", kCommandsSite,
         T::object({ts_required("version", T::string()), ts_required("releaseNotesUrl", T::nullable(T::string()))})},
        {"UpdateErrorCode", kCommandsSite, error_codes()},
        {"UpdateError", kCommandsSite, T::object({ts_required("code", T::reference("UpdateErrorCode"))})},
        {"UpdateStatus", kCommandsSite,
         T::union_of({
             status("idle"),
             status("checking"),
             status("current"),
             status("available", {update()}),
             status("downloading", {update(), ts_required("percent", T::nullable(T::number()))}),
             status("ready", {update()}),
             T::described(status("installing", {update()}),
                          " Replacing the installed app after the Host confirmed the restart."),
             status("failed",
                    {ts_required("error", T::reference("UpdateError")),
                     ts_required("update", T::nullable(T::reference("AvailableUpdate")))}),
         })},
        {"UpdateStatusEvent",
         kCommandsSite,
         T::object({ts_required("state", T::reference("UpdateStatus"))}),
         {},
         " Payload emitted when the update status or download progress changes."},
        {"UpdateCommandError", kCommandsSite,
         T::literal_union({std::string(json_word(UpdateCommandError::InvalidAction))})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError> register_update_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // The first refusal ends the loop and is returned. Descriptions before it have already gone to
    // the registry, and nothing here takes them back.
    for (auto& description : update_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::application_update
