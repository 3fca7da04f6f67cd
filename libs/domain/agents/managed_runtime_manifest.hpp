#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

// The pinned SHA-256 of the Grok executable per platform; a download must match it.
struct GrokArtifactPin {
    std::string operating_system;  // "macos", "linux", "windows"
    std::string architecture;  // "aarch64", "x86_64"
    std::optional<std::string> sha256;  // 64 lower-case hex characters; absent when not pinned yet
};

struct GrokArtifactError {
    enum class Kind {
        UnknownPlatform,  // the pair is not in the manifest
        NotPinned,  // the pair is known but has no digest: nothing may be installed
        InvalidDigest,  // the pinned text is not 64 lower-case hexadecimal characters
    };
    Kind kind = Kind::UnknownPlatform;
    std::string message;
    const std::string& display() const { return message; }
};

// The manifest compiled into the program, in its fixed order.
const std::vector<GrokArtifactPin>& default_grok_artifact_pins();

class GrokArtifactManifest {
public:
    GrokArtifactManifest();  // the compiled-in pins
    explicit GrokArtifactManifest(std::vector<GrokArtifactPin> pins);

    // Exact, case-sensitive match of both names. Never answers with an unverifiable entry.
    core::Result<std::string_view, GrokArtifactError> sha256(std::string_view operating_system,
                                                             std::string_view architecture) const;
    const std::vector<GrokArtifactPin>& pins() const { return pins_; }

private:
    std::vector<GrokArtifactPin> pins_;
};

// Looks up the compiled-in manifest.
core::Result<std::string_view, GrokArtifactError> grok_artifact_sha256(std::string_view operating_system,
                                                                       std::string_view architecture);

}  // namespace talvaro::domain
