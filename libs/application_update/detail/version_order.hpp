#pragma once

// The order in which the update decides whether a version is newer. SemVer 2.0 precedence, with
// one addition: when everything else is equal, build metadata decides (none lowest), so that a
// rebuilt package of the same version can still be offered.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::application_update {

struct UpdateVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // SemVer 2.0 text: three numeric components without leading zeros, an optional pre-release
    // after "-" and optional build metadata after "+"; no prefix letter, no white space.
    static std::optional<UpdateVersion> parse(std::string_view text);

    std::string text() const;

    friend std::strong_ordering operator<=>(const UpdateVersion& left, const UpdateVersion& right);
    friend bool operator==(const UpdateVersion& left, const UpdateVersion& right)
    {
        return (left <=> right) == std::strong_ordering::equal;
    }
};

// Whether `candidate` is newer than `running`, where a text that does not parse is below every
// version: a candidate that does not parse is never newer, and every candidate that parses is
// newer than a running version that does not.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace talvaro::application_update
