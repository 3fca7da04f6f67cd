#pragma once

// The desktop's default handler for an address, through GIO: the handler registered for the
// address's scheme in the Host's MIME associations, started with the address as one argument of
// its command line (never through a shell).

#include "platform/url_opener/url_opener.hpp"

namespace talvaro::platform {

class GioUrlOpener final : public UrlOpener {
public:
    // Fails with GIO's reason when no handler is registered or it cannot be started.
    core::Result<void, UrlOpenerError> open(std::string_view url) const override;
};

}  // namespace talvaro::platform
