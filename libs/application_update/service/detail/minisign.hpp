#pragma once

// The minisign file formats: a public key and a signature file, each read from its text.

#include "application_update/service/minisign_error.hpp"
#include "application_update/service/signing_key.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::application_update::detail {

// The texts between line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// A minisign key line: Base64 of "Ed", the 8-byte key id and the 32-byte key.
core::Result<MinisignPublicKey, MinisignError> parse_public_key_line(std::string_view line);

struct MinisignSignature {
    // "ED": the signed message is the BLAKE2b-512 hash of the file; "Ed" (legacy): the file itself.
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The four lines of a signature file: untrusted comment, signature, trusted comment, global signature.
core::Result<MinisignSignature, MinisignError> parse_signature_file(std::string_view text);

}  // namespace talvaro::application_update::detail
