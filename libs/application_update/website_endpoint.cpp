/*
 * Checks the base address of the update website, builds the metadata address from it and decides
 * where packages may come from. parse_base comes first, since the other two functions rely on the
 * parts it stored and do not check them again.
 */
#include "application_update/website_endpoint.hpp"

#include "application_update/detail/url.hpp"
#include "application_update/detail/version_order.hpp"
#include "application_update/service/update_service.hpp"

namespace talvaro::application_update {

core::Result<BaseUrl, WebsiteError> parse_base(std::string_view text)
{
    const auto url = detail::parse_absolute_url(text);
    if (!url)
        return std::unexpected(WebsiteError::Unavailable);
    const bool allowed_scheme = url->scheme == "https" || (url->scheme == "http" && url->host == "localhost");
    // metadata_url appends a path of its own to the origin, so a base path such as "/app/" would
    // be lost there; it is refused here instead.
    if (!allowed_scheme || url->path != "/" || url->has_query || url->has_fragment || url->has_credentials)
        return std::unexpected(WebsiteError::Unavailable);
    return BaseUrl{url->scheme, url->host, url->effective_port(), url->origin_text()};
}

core::Result<std::string, WebsiteError> metadata_url(const BaseUrl& base, std::string_view target,
                                                     std::string_view version)
{
    // Both parts are joined without escaping, so they are checked first. Version 1.2.0 gives the
    // path /api/v1/updates/free/linux-x86_64/1.2.0.
    if (target != kUpdateTarget || !UpdateVersion::parse(version))
        return std::unexpected(WebsiteError::BadRequest);
    // A semantic version holds only letters, digits, ".", "-" and "+": it joins as it is.
    return base.origin + "/api/v1/updates/" + std::string(kFreeEdition) + "/" + std::string(target) + "/" +
        std::string(version);
}

bool accepts_url(const BaseUrl& base, std::string_view url)
{
    const auto parsed = detail::parse_absolute_url(url);
    if (!parsed)
        return false;
    if (parsed->scheme == "https")
        return true;
    if (base.scheme != "http")
        return false;
    // With a base of http on localhost port 8080, the same host on port 9090 is refused.
    return parsed->scheme == base.scheme && parsed->host == base.host && parsed->effective_port() == base.port;
}

}  // namespace talvaro::application_update
