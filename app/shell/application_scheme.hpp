#pragma once

// The "talvaro" scheme: the embedded interface files served to the web view from
// talvaro://localhost/, decompressed on request, each with its content type and the content
// security policy.

#include "shell/assets.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace talvaro::shell {

// Registers the scheme on `context` (one web context, one registration) and marks it secure.
// `assets` must outlive the context.
void register_application_scheme(WebKitWebContext* context, AssetTable assets, std::string_view policy);

}  // namespace talvaro::shell
