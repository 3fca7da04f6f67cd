/*
 * Reads versions of the form major.minor.patch-pre.release+build and puts them in a total order.
 * Parsing is strict and yields nothing for malformed text, so the comparisons can rely on
 * non-empty identifiers of ASCII letters, digits and hyphens. The order goes from the three
 * numbers to the pre-release and then the build metadata, both compared identifier by identifier.
 * is_newer_version joins the two halves for callers that hold plain text.
 */
#include "application_update/detail/version_order.hpp"

#include <algorithm>
#include <charconv>

namespace talvaro::application_update {
namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// "0" is accepted and "01" is not. A number above the 64-bit range makes from_chars report an
// error, so it is refused and does not wrap.
std::optional<std::uint64_t> parse_component(std::string_view text)
{
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty identifiers are refused, and with them "", "a..b" and a trailing dot; "1.2.3-" is
// therefore no version. The flag is set for pre-releases, where "rc.01" is refused, and not for
// build metadata, where "01" may stand.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    std::vector<std::string> identifiers;
    for (;;) {
        const auto dot = text.find('.');
        const auto identifier = text.substr(0, dot);
        if (!is_identifier(identifier))
            return std::nullopt;
        if (numeric_without_leading_zero && is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
            return std::nullopt;
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos)
            return identifiers;
        text.remove_prefix(dot + 1);
    }
}

// Digit strings of any length by value: the shorter one, leading zeros aside, is smaller.
std::strong_ordering compare_numeric(std::string_view left, std::string_view right)
{
    // Zero becomes the empty string, which is shorter than any other number.
    const auto strip = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    const auto l = strip(left);
    const auto r = strip(right);
    if (l.size() != r.size())
        return l.size() <=> r.size();
    // With equal lengths, text order is numeric order. Nothing is converted to an integer, so
    // identifiers too long for 64 bits compare correctly.
    if (const auto order = l.compare(r); order != 0)
        return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // Equal values: a longer digit string ("01" against "1", possible only in build metadata) is greater.
    return left.size() <=> right.size();
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right)
{
    const bool left_numeric = is_digits(left);
    const bool right_numeric = is_digits(right);
    if (left_numeric && right_numeric)
        return compare_numeric(left, right);
    // A numeric identifier comes before one with letters or hyphens: "7" is less than "alpha".
    if (left_numeric != right_numeric)
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Byte order puts upper case before lower case, so "RC" is less than "beta".
    const auto order = left.compare(right);
    return order < 0 ? std::strong_ordering::less
                     : (order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& left, const std::vector<std::string>& right)
{
    const auto common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(left[i], right[i]); order != 0)
            return order;
    }
    // When all shared identifiers are equal, the longer list is greater: "alpha" comes before
    // "alpha.1".
    return left.size() <=> right.size();
}

}  // namespace

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text)
{
    UpdateVersion version;
    // The build part is cut off first because it may contain hyphens; the first hyphen left then
    // starts the pre-release, which may contain more. "1.2.3-rc-1+a-b" gives build "a-b",
    // pre-release "rc-1" and the numbers 1, 2, 3.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = split_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
        auto pre_release = split_identifiers(text.substr(hyphen + 1), true);
        if (!pre_release)
            return std::nullopt;
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, hyphen);
    }
    std::uint64_t* components[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        const auto value = parse_component(text.substr(0, dot));
        if (!value)
            return std::nullopt;
        *components[i] = *value;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

std::string UpdateVersion::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // An empty list writes nothing, not even its lead character, so a parsed version gives back
    // the text it came from.
    const auto append = [&out](char lead, const std::vector<std::string>& identifiers) {
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += identifiers[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return out;
}

std::strong_ordering operator<=>(const UpdateVersion& left, const UpdateVersion& right)
{
    if (const auto order =
            std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
        order != 0)
        return order;
    // A version without pre-release is greater than the same version with one.
    if (left.pre_release.empty() != right.pre_release.empty())
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // "1.0.0-rc.9" is less than "1.0.0-rc.10" since the 9 and 10 compare as numbers.
    if (const auto order = compare_identifiers(left.pre_release, right.pre_release); order != 0)
        return order;
    // The build decides last; an empty one is the smallest, so "1.0.0" is less than "1.0.0+1".
    return compare_identifiers(left.build, right.build);
}

// The two failures differ: a candidate that does not parse is not newer, but a running version
// that does not parse makes any well-formed candidate newer.
bool is_newer_version(std::string_view candidate, std::string_view running)
{
    const auto candidate_version = UpdateVersion::parse(candidate);
    if (!candidate_version)
        return false;
    const auto running_version = UpdateVersion::parse(running);
    return !running_version || *candidate_version > *running_version;
}

}  // namespace talvaro::application_update
