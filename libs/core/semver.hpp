#pragma once

// Semantic versions (Semantic Versioning 2.0.0) and version requirements in the comparator syntax
// "op version" joined by commas: ops "=", ">", ">=", "<", "<=", "~", "^", none (same as "^"), and
// the wildcards "*", "x", "X" for a missing part. A version with a pre-release satisfies a
// requirement only when one of its comparators names a pre-release of the same major.minor.patch,
// so "^1.0.0" never picks "1.5.0-beta.1". Only spaces are taken as white space around ops and
// commas; anything else unexpected (a hyphen range, a "v" prefix) is refused.

#include "core/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::core {

struct SemverError {
    std::string message;  // what was wrong and where, e.g. "unexpected character '-' after patch version"
    const std::string& display() const { return message; }
};

class SemanticVersion {
public:
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;  // without the leading "-"; empty when none
    std::string build;  // without the leading "+"; empty when none

    // The whole text must be one version: digits without leading zeros, optional pre-release
    // and build parts of dot-separated non-empty identifiers.
    static Result<SemanticVersion, SemverError> parse(std::string_view text);

    // "1.2.3-beta.1+build.5"
    std::string to_string() const;

    // Precedence by major, minor, patch, then pre-release (none ranks above any); build metadata
    // only orders versions that are otherwise equal.
    friend std::strong_ordering operator<=>(const SemanticVersion& left, const SemanticVersion& right);
    friend bool operator==(const SemanticVersion& left, const SemanticVersion& right)
    {
        return (left <=> right) == std::strong_ordering::equal;
    }
};

// Compares two pre-release texts by Semantic Versioning's rules; the empty text ranks highest.
std::strong_ordering compare_prerelease(std::string_view left, std::string_view right);

class VersionRequirement {
public:
    enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
    struct Comparator {
        Op op = Op::Caret;
        std::uint64_t major = 0;
        std::optional<std::uint64_t> minor;
        std::optional<std::uint64_t> patch;
        std::string pre;
    };

    // "*" alone allows every release; an empty text is refused.
    static Result<VersionRequirement, SemverError> parse(std::string_view text);

    bool matches(const SemanticVersion& version) const;
    const std::vector<Comparator>& comparators() const { return comparators_; }

private:
    std::vector<Comparator> comparators_;  // all must hold; none means "*"
};

}  // namespace talvaro::core
