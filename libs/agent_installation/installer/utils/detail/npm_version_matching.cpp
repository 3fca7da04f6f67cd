/*
 * Picks a version from a package document for an npm requirement. A dist-tag is tried first;
 * otherwise the text is cut at "||", each piece is rewritten into the comma form that the
 * requirement parser is given, and the listed versions are tested against all pieces. The highest
 * match wins, whichever alternative allowed it.
 */
#include "agent_installation/installer/utils/detail/npm_version_matching.hpp"

#include "core/semver.hpp"
#include "core/text.hpp"

#include <optional>
#include <vector>

namespace talvaro::agent_installation {
namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The tokens are views into the text, which must outlive them. None is empty, so callers may use
// front().
std::vector<std::string_view> split_whitespace(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

}  // namespace

std::string normalize_npm_range(std::string_view part)
{
    const auto tokens = split_whitespace(part);
    if (tokens.empty())
        return std::string(part);
    // One token without a comparison sign leaves the whole part as it was: "^1.2" and "1.0.0 -
    // 2.0.0" go to the parser unchanged.
    for (const auto token : tokens) {
        if (token.front() != '<' && token.front() != '=' && token.front() != '>')
            return std::string(part);
    }
    std::string joined;
    for (const auto token : tokens) {
        if (!joined.empty())
            joined += ", ";
        joined += token;
    }
    return joined;
}

core::Result<std::string, ExtractPackageError> select_version(std::string_view name, std::string_view requirement,
                                                              const RegistryPackument& packument)
{
    if (const auto tag = packument.dist_tags.find(std::string(requirement)); tag != packument.dist_tags.end())
        return tag->second;

    std::vector<core::VersionRequirement> alternatives;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = requirement.find("||", start);
        // For "^1 || ^2" the first bar is at 3, giving "^1"; start moves to 5, no further bar is
        // found, and the rest gives "^2".
        const auto part =
            core::trim_whitespace(requirement.substr(start, bar == std::string_view::npos ? bar : bar - start));
        auto parsed = core::VersionRequirement::parse(normalize_npm_range(part));
        // One alternative that does not parse fails the whole requirement, even if another would
        // match.
        if (!parsed)
            return std::unexpected(ExtractPackageError::invalid_version_requirement(name, requirement));
        alternatives.push_back(std::move(*parsed));
        if (bar == std::string_view::npos)
            break;
        start = bar + 2;
    }

    std::optional<core::SemanticVersion> best;
    for (const auto& [key, manifest] : packument.versions) {
        auto version = core::SemanticVersion::parse(key);
        // A listed key that is not a semantic version is passed over rather than reported.
        if (!version)
            continue;
        bool allowed = false;
        for (const auto& alternative : alternatives)
            allowed = allowed || alternative.matches(*version);
        // Compared as versions, not as text, so 1.10.0 beats 1.9.0.
        if (allowed && (!best || *best < *version))
            best = std::move(*version);
    }
    if (!best)
        return std::unexpected(ExtractPackageError::no_matching_version(name, requirement));
    return best->to_string();
}

}  // namespace talvaro::agent_installation
