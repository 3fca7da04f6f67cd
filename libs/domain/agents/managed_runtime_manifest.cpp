/*
 * Answers which SHA-256 digest an executable must have on a given platform. A look-up walks a list
 * of pins, either the compiled-in one or one passed in, and returns a digest only when the
 * platform is listed, has a digest and that digest is well formed; each other outcome has its own
 * error kind and message.
 */
#include "domain/agents/managed_runtime_manifest.hpp"

namespace talvaro::domain {

namespace {

// Digits and a to f pass, upper-case letters do not. The length test comes first and also refuses
// an empty text.
bool is_sha256_hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Joins the pair for the error messages, such as "linux/x86_64".
std::string platform_text(std::string_view operating_system, std::string_view architecture)
{
    return std::string(operating_system) + "/" + std::string(architecture);
}

}  // namespace

const std::vector<GrokArtifactPin>& default_grok_artifact_pins()
{
    // No digest of the pinned release has been verified yet, so every entry stays unpinned and
    // the look-up refuses it; a digest is only ever added from the release actually pinned.
    static const std::vector<GrokArtifactPin> pins{
        {"macos", "aarch64", std::nullopt}, {"macos", "x86_64", std::nullopt},    {"linux", "aarch64", std::nullopt},
        {"linux", "x86_64", std::nullopt},  {"windows", "aarch64", std::nullopt}, {"windows", "x86_64", std::nullopt},
    };
    return pins;
}

GrokArtifactManifest::GrokArtifactManifest() : pins_(default_grok_artifact_pins()) {}

GrokArtifactManifest::GrokArtifactManifest(std::vector<GrokArtifactPin> pins) : pins_(std::move(pins)) {}

core::Result<std::string_view, GrokArtifactError> GrokArtifactManifest::sha256(std::string_view operating_system,
                                                                               std::string_view architecture) const
{
    // The first matching pin decides, since each path after a match returns; a second entry for
    // the same platform would not be reached.
    for (const auto& pin : pins_) {
        // With the compiled-in pins, "linux" and "x86_64" match an entry and end as NotPinned,
        // while "Linux" matches none and ends as UnknownPlatform.
        if (pin.operating_system != operating_system || pin.architecture != architecture)
            continue;
        if (!pin.sha256)
            return std::unexpected(GrokArtifactError{GrokArtifactError::Kind::NotPinned,
                                                     "No SHA-256 digest is pinned for the Grok executable on " +
                                                         platform_text(operating_system, architecture) +
                                                         "; an unverified download is never installed"});
        if (!is_sha256_hex(*pin.sha256))
            return std::unexpected(GrokArtifactError{GrokArtifactError::Kind::InvalidDigest,
                                                     "The pinned SHA-256 digest of the Grok executable on " +
                                                         platform_text(operating_system, architecture) +
                                                         " is not 64 lower-case hexadecimal characters"});
        // The view points into this manifest's own pins, so it must not be used after the manifest
        // is gone.
        return std::string_view(*pin.sha256);
    }
    return std::unexpected(GrokArtifactError{GrokArtifactError::Kind::UnknownPlatform,
                                             "No Grok executable is pinned for the platform " +
                                                 platform_text(operating_system, architecture)});
}

core::Result<std::string_view, GrokArtifactError> grok_artifact_sha256(std::string_view operating_system,
                                                                       std::string_view architecture)
{
    // Static, so the returned view stays valid after the call. It is built on the first call, and
    // the language makes that initialisation safe across threads.
    static const GrokArtifactManifest manifest;
    return manifest.sha256(operating_system, architecture);
}

}  // namespace talvaro::domain
