#pragma once

// Hands an address to the Host's default program for it (the browser for an https address), as
// the desktop would when the Host clicks a link.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace talvaro::platform {

// Why an address could not be handed on; the message is the desktop's own reason.
struct UrlOpenerError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Starts the default handler of the address's scheme with the address as its one argument and
    // returns once it has been started (not when it ends).
    virtual core::Result<void, UrlOpenerError> open(std::string_view url) const = 0;
};

}  // namespace talvaro::platform
