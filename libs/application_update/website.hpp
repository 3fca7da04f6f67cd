#pragma once

// What the update website answers, how its failures read, and the contract of its client.

#include "application_update/commands.hpp"
#include "application_update/update_record_error.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::application_update {

// The website's answer: the offered update with its package address and signature.
struct UpdateInformation {
    std::string version;  // SemVer 2.0 text
    std::string url;  // the signed package
    std::string signature;  // Base64 text of a minisign signature file
    std::optional<std::string> release_notes_url;

    bool operator==(const UpdateInformation&) const = default;
};

// The JSON form: an object with "version", "url", "signature" (strings) and "release_notes_url"
// (string, null or absent), other members ignored and none given twice; or an array of exactly
// these four in that order. Exactly one JSON value, white space around it allowed.
core::Result<UpdateInformation, UpdateRecordError> read_update_information(std::string_view text);
// Texts of other kinds read as text, never as a JSON value converted from them.
inline core::Result<UpdateInformation, UpdateRecordError> read_update_information(const char* text)
{
    return read_update_information(std::string_view(text));
}
inline core::Result<UpdateInformation, UpdateRecordError> read_update_information(const std::string& text)
{
    return read_update_information(std::string_view(text));
}
// The same on a value already parsed, whose own members were checked for repeats by the caller.
core::Result<UpdateInformation, UpdateRecordError> read_update_information(const nlohmann::json& value);

// The written form: members in declared order, "release_notes_url" null when there is none.
nlohmann::ordered_json to_json_value(const UpdateInformation& information);
std::string to_json_text(const UpdateInformation& information);

// The offer as the interface sees it: never the package address or the signature.
AvailableUpdate available_update(const UpdateInformation& information);

enum class WebsiteError { BadRequest, Unauthorized, Forbidden, NotFound, InvalidResponse, Unavailable };

// "BadRequest", "Unauthorized", ...
std::string_view display(WebsiteError error) noexcept;

// The code of the failed status a website failure becomes.
UpdateErrorCode update_error_code(WebsiteError error) noexcept;

// Bytes received so far, and the length the answer announced (if it did).
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The update website as the check and the download use it.
class UpdateWebsite {
public:
    virtual ~UpdateWebsite() = default;

    // The metadata request of a check: the offered update for this target and running version,
    // none when nothing newer is offered, or the failure.
    virtual core::Result<std::optional<UpdateInformation>, WebsiteError>
    request_update(std::string_view target, std::string_view running_version) = 0;

    // Whether a package may be fetched from `url`.
    virtual bool accepts_url(std::string_view url) const = 0;

    // Fetches the package at `url` into the new file `file`, calling `progress` after each piece;
    // a stop request ends the transfer.
    virtual core::Result<void, WebsiteError> download_package_with_progress(std::string_view url,
                                                                            const std::filesystem::path& file,
                                                                            const DownloadProgress& progress,
                                                                            std::stop_token stop) = 0;
};

}  // namespace talvaro::application_update
