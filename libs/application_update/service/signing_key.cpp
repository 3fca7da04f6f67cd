/*
 * Unwraps the built-in key texts, which are Base64 twice over: the whole file is encoded, and the
 * key line inside it again. trusted_key() parses the production line strictly, then compares the
 * raw material of both keys, so an unreadable development key also refuses the production key.
 */
#include "application_update/service/signing_key.hpp"

#include "application_update/service/detail/minisign.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace talvaro::application_update {
namespace {

// The public-key file a key text encodes.
core::Result<std::string, SigningKeyError> key_file(std::string_view key_text)
{
    auto bytes = core::decode_base64(core::trim_whitespace(key_text));
    if (!bytes)
        return std::unexpected(SigningKeyError{"Invalid base64 in the public key"});
    if (!core::is_valid_utf8(*bytes))
        return std::unexpected(SigningKeyError{"The public key is not UTF-8"});
    return std::move(*bytes);
}

// The result is a view into `file`, so callers keep the decoded file in a local while they use the
// line.
core::Result<std::string_view, SigningKeyError> key_line(std::string_view file)
{
    const auto lines = detail::split_lines(file);
    if (lines.size() < 2)
        return std::unexpected(SigningKeyError{"Missing public key"});
    return lines[1];
}

}  // namespace

core::Result<std::string, SigningKeyError> key_material(std::string_view key_text)
{
    const auto file = TRY(key_file(key_text));
    const auto line = TRY(key_line(file));
    const auto decoded = core::decode_base64(line);
    if (!decoded)
        return std::unexpected(SigningKeyError{"Invalid base64 in the public key line"});
    // Ten bytes precede the key, two of algorithm and eight of key id: a 42-byte line leaves 32.
    // The check also keeps substr from throwing, which it does for a start beyond the end.
    if (decoded->size() <= 9)
        return std::unexpected(SigningKeyError{"Invalid public key"});
    return decoded->substr(10);
}

core::Result<MinisignPublicKey, SigningKeyError> trusted_key(const SigningKeys& keys)
{
    const auto file = TRY(key_file(keys.production));
    const auto line = TRY(key_line(file));
    auto key = detail::parse_public_key_line(line);
    // Braced initialisers run left to right, so the message is copied before the error is moved
    // away.
    if (!key)
        return std::unexpected(SigningKeyError{key.error().message, std::move(key.error())});
    const auto production = TRY(key_material(keys.production));
    const auto development = TRY(key_material(keys.development));
    // Key ids are not part of the material, so the same key under another id is still refused.
    if (production == development)
        return std::unexpected(SigningKeyError{"The development updater key cannot be used for production"});
    return *key;
}

}  // namespace talvaro::application_update
