#pragma once

// Whether an offered update may be shown to the Host.

#include "application_update/website.hpp"

#include <string_view>

namespace talvaro::application_update {

// Valid when both versions parse and the offer is strictly newer, the website accepts its package
// address, its release notes address (if any) is absolute "https", and its signature is not blank.
// The signature's content is checked only when the package is verified.
bool valid(const UpdateWebsite& website, const UpdateInformation& information, std::string_view running_version);

}  // namespace talvaro::application_update
