#pragma once

#include <string>

namespace talvaro::application_update {

// Why a text is not a minisign public key line or signature file, with its display text
// ("Invalid public key length", "Missing trusted comment", ...).
struct MinisignError {
    enum class Kind {
        Encoding,  // a line that should be Base64 is not
        Length,  // decoded to the wrong number of bytes
        Algorithm,  // neither "Ed" nor (for signatures) "ED"
        MissingLine,  // fewer lines than the format has
        MissingComment,  // a comment line without its prefix
    };
    Kind kind = Kind::Encoding;
    std::string message;

    const std::string& display() const noexcept { return message; }
};

}  // namespace talvaro::application_update
