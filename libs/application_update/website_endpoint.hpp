#pragma once

// Where the update website is and which addresses the update may fetch from.

#include "application_update/website.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace talvaro::application_update {

// This build's target: the only one whose metadata it asks for.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// No update site exists yet: a name under the reserved ".invalid" domain never resolves, so the
// built application fails its checks at once and reaches no outside host.
inline constexpr std::string_view kOfficialUpdateBaseUrl = "https://updates.talvaro.invalid/";

// The root of the update website: "https" anywhere, or "http" on the host "localhost" only.
struct BaseUrl {
    std::string scheme;  // "https" or "http"
    std::string host;  // lower case
    int port = 0;  // always filled in, the scheme's default included
    std::string origin;  // "https://host" or "http://localhost:8080"

    bool operator==(const BaseUrl&) const = default;
};

// Refused (Unavailable): not absolute, another scheme, "http" on any host but "localhost" (a
// loopback address included), a path other than "/", a query, a fragment, a user name or password.
core::Result<BaseUrl, WebsiteError> parse_base(std::string_view text);

// "<base>api/v1/updates/free/<target>/<version>". BadRequest for another target than this
// build's or a version that is not a semantic version.
core::Result<std::string, WebsiteError> metadata_url(const BaseUrl& base, std::string_view target,
                                                     std::string_view version);

// Whether a package (or a redirect) may be fetched from `url`: any "https" address; with an
// "http" base, also addresses of the base's own origin.
bool accepts_url(const BaseUrl& base, std::string_view url);

}  // namespace talvaro::application_update
