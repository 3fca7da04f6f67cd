/*
 * Launches the default handler for an address through GIO and, on failure, turns the GError into a
 * UrlOpenerError.
 */
#include "platform/url_opener/gio_url_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace talvaro::platform {

core::Result<void, UrlOpenerError> GioUrlOpener::open(std::string_view url) const
{
    // The C call needs a null-terminated string, which a string_view does not promise.
    const std::string address(url);
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error))
        return {};
    const std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
    return std::unexpected(UrlOpenerError{error ? std::string(error->message) : std::string("launch failed")});
}

}  // namespace talvaro::platform
