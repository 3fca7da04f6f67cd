/*
 * Parses versions and version requirements, orders versions and decides whether one meets a
 * requirement. The take_ helpers shorten a string_view from the front as they accept text, and TRY
 * hands the first error to the caller, so parsing yields a complete value or a message. A
 * requirement is a list of comparators that must all hold; matches() then applies one more rule to
 * pre-release versions. Ordering and matching both rank pre-releases through compare_prerelease,
 * while build metadata counts in the ordering only.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <limits>

namespace talvaro::core {
namespace {

std::unexpected<SemverError> fail(std::string message)
{
    return std::unexpected(SemverError{std::move(message)});
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string_view skip_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

// Reads one number of a version off the front of `text`: no sign, no leading zero, no overflow.
Result<std::uint64_t, SemverError> take_number(std::string_view& text, std::string_view what)
{
    std::size_t length = 0;
    while (length < text.size() && is_digit(text[length]))
        ++length;
    if (length == 0) {
        if (text.empty())
            return fail("unexpected end of input while parsing " + std::string(what));
        return fail("unexpected character '" + std::string(1, text.front()) + "' while parsing " + std::string(what));
    }
    // A lone 0 passes, 01 does not.
    if (length > 1 && text.front() == '0')
        return fail("invalid leading zero in " + std::string(what));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit of 5 gives exactly the largest 64-bit number and
        // passes; for 6 the bound drops to 1844674407370955160 and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return fail("value of " + std::string(what) + " exceeds the largest number");
        value = value * 10 + digit;
    }
    // The caller's view moves only on success; after an error it still starts at the number.
    text.remove_prefix(length);
    return value;
}

// Reads dot-separated identifiers (a pre-release or build part) off the front of `text`.
Result<std::string, SemverError> take_identifiers(std::string_view& text, bool pre_release)
{
    const std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
    std::size_t length = 0;
    while (length < text.size() && (is_identifier_char(text[length]) || text[length] == '.'))
        ++length;
    const std::string_view part = text.substr(0, length);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view identifier = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Also catches a part with no text at all: "1.0.0-" fails here, as do "a..b" and "a.".
        if (identifier.empty())
            return fail("empty identifier segment in " + std::string(what));
        // Concerns purely numeric pre-release identifiers: 0 and 01a pass, 01 does not. In build
        // metadata 01 is accepted.
        if (pre_release && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier))
            return fail("invalid leading zero in " + std::string(what));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    text.remove_prefix(length);
    return std::string(part);
}

bool is_wildcard(char c)
{
    return c == '*' || c == 'x' || c == 'X';
}

// Walks both lists in step until an identifier differs. For alpha.2 and alpha.11 the first pair
// ties, then 2 is less than 11 by value, although it would be greater as text.
std::strong_ordering compare_identifier_lists(std::string_view left, std::string_view right)
{
    while (true) {
        const std::size_t left_dot = left.find('.');
        const std::size_t right_dot = right.find('.');
        const std::string_view a = left.substr(0, left_dot);
        const std::string_view b = right.substr(0, right_dot);
        const bool a_numeric = all_digits(a);
        const bool b_numeric = all_digits(b);
        std::strong_ordering order = std::strong_ordering::equal;
        // Compares digit strings instead of converting them, because an identifier may hold more
        // digits than 64 bits can. For an all-zero identifier the search returns npos, which min()
        // turns into the full length, leaving an empty string.
        if (a_numeric && b_numeric) {
            // Numbers compare by value: without leading zeros, the longer is larger.
            const std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
            const std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
            order = a_digits.size() <=> b_digits.size();
            if (order == 0)
                order = a_digits <=> b_digits;
            // Equal values may still differ in leading zeros, which build metadata allows: 1 sorts
            // below 01, so different texts do not compare as equal.
            if (order == 0)
                order = a.size() <=> b.size();
        } else if (a_numeric != b_numeric) {
            // A numeric identifier ranks below one with a letter or hyphen: 99 is less than a.
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = a <=> b;
        }
        if (order != 0)
            return order;
        const bool left_more = left_dot != std::string_view::npos;
        const bool right_more = right_dot != std::string_view::npos;
        // All identifiers so far were equal, so the list that ends first is the lesser: alpha
        // comes before alpha.1. If both end here, they are equal.
        if (!left_more || !right_more)
            return left_more <=> right_more;
        left.remove_prefix(left_dot + 1);
        right.remove_prefix(right_dot + 1);
    }
}

using Op = VersionRequirement::Op;
using Comparator = VersionRequirement::Comparator;

// The two-character operators are tested first; otherwise ">=1" would be taken as ">" and leave
// "=1" where a number is expected. Without an operator nothing is removed, which is how
// take_comparator tells a bare 1.2 from a written ^1.2.
Op take_op(std::string_view& text)
{
    auto take = [&](std::size_t length, Op op) {
        text.remove_prefix(length);
        return op;
    };
    if (text.starts_with(">="))
        return take(2, Op::GreaterEq);
    if (text.starts_with("<="))
        return take(2, Op::LessEq);
    if (text.starts_with('='))
        return take(1, Op::Exact);
    if (text.starts_with('>'))
        return take(1, Op::Greater);
    if (text.starts_with('<'))
        return take(1, Op::Less);
    if (text.starts_with('~'))
        return take(1, Op::Tilde);
    if (text.starts_with('^'))
        return take(1, Op::Caret);
    return Op::Caret;
}

Result<Comparator, SemverError> take_comparator(std::string_view& text)
{
    Comparator comparator;
    const std::size_t before = text.size();
    comparator.op = take_op(text);
    const bool default_op = text.size() == before;
    text = skip_spaces(text);
    comparator.major = TRY(take_number(text, "major version number"));
    bool minor_wildcard = false;
    if (text.starts_with('.')) {
        text.remove_prefix(1);
        if (!text.empty() && is_wildcard(text.front())) {
            text.remove_prefix(1);
            minor_wildcard = true;
            // A bare 1.* becomes Wildcard, which is matched like Exact with minor unset. In >=1.*
            // the written operator stays and the star merely leaves minor unset.
            if (default_op)
                comparator.op = Op::Wildcard;
        } else {
            comparator.minor = TRY(take_number(text, "minor version number"));
        }
    }
    if (text.starts_with('.')) {
        text.remove_prefix(1);
        if (!text.empty() && is_wildcard(text.front())) {
            text.remove_prefix(1);
            if (default_op)
                comparator.op = Op::Wildcard;
        } else if (minor_wildcard) {
            // After a starred minor only another star may follow: 1.*.* is accepted, 1.*.3 is not.
            return fail("unexpected character after wildcard in version requirement");
        } else {
            comparator.patch = TRY(take_number(text, "patch version number"));
        }
    }
    // A pre-release needs all three numbers before it. For 1.2-rc the text is left at '-', and
    // VersionRequirement::parse then fails because it expects a comma.
    if (comparator.patch && text.starts_with('-')) {
        text.remove_prefix(1);
        comparator.pre = TRY(take_identifiers(text, true));
    }
    if (comparator.patch && text.starts_with('+')) {
        text.remove_prefix(1);
        discard(take_identifiers(text, false));  // build metadata plays no part in matching
    }
    text = skip_spaces(text);
    return comparator;
}

// A part left out matches any number: =1.2 accepts 1.2.0 and 1.2.9. The pre-release is compared
// even then, so 1.2.9-rc is rejected.
bool matches_exact(const Comparator& c, const SemanticVersion& v)
{
    if (v.major != c.major)
        return false;
    if (c.minor && v.minor != *c.minor)
        return false;
    if (c.patch && v.patch != *c.patch)
        return false;
    return v.pre == c.pre;
}

// The first differing part decides. A part left out stands for its whole range, and nothing within
// that range is greater: >1.2 rejects 1.2.9 and accepts 1.3.0.
bool matches_greater(const Comparator& c, const SemanticVersion& v)
{
    if (v.major != c.major)
        return v.major > c.major;
    if (!c.minor)
        return false;
    if (v.minor != *c.minor)
        return v.minor > *c.minor;
    if (!c.patch)
        return false;
    if (v.patch != *c.patch)
        return v.patch > *c.patch;
    return compare_prerelease(v.pre, c.pre) > 0;
}

// Mirror of matches_greater: <1.2 rejects 1.2.0, which lies inside the range 1.2 stands for, and
// accepts 1.1.9.
bool matches_less(const Comparator& c, const SemanticVersion& v)
{
    if (v.major != c.major)
        return v.major < c.major;
    if (!c.minor)
        return false;
    if (v.minor != *c.minor)
        return v.minor < *c.minor;
    if (!c.patch)
        return false;
    if (v.patch != *c.patch)
        return v.patch < *c.patch;
    return compare_prerelease(v.pre, c.pre) < 0;
}

// The parts before the patch are fixed and the patch may grow: ~1.2.3 accepts 1.2.9 but not 1.3.0,
// while ~1 accepts 1.9.0.
bool matches_tilde(const Comparator& c, const SemanticVersion& v)
{
    if (v.major != c.major)
        return false;
    if (c.minor && v.minor != *c.minor)
        return false;
    if (c.patch && v.patch != *c.patch)
        return v.patch > *c.patch;
    return compare_prerelease(v.pre, c.pre) >= 0;
}

// The leftmost non-zero part must stay the same: ^1.2.3 accepts 1.9.0, ^0.2.3 accepts 0.2.9 but
// not 0.3.0, and ^0.0.3 accepts no release but 0.0.3.
bool matches_caret(const Comparator& c, const SemanticVersion& v)
{
    if (v.major != c.major)
        return false;
    if (!c.minor)
        return true;
    const std::uint64_t minor = *c.minor;
    // Without a patch the same idea holds one level up: ^1.2 accepts 1.9.0, ^0.2 stays within 0.2.
    if (!c.patch)
        return c.major > 0 ? v.minor >= minor : v.minor == minor;
    const std::uint64_t patch = *c.patch;
    if (c.major > 0) {
        if (v.minor != minor)
            return v.minor > minor;
        if (v.patch != patch)
            return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor)
            return false;
        if (v.patch != patch)
            return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    return compare_prerelease(v.pre, c.pre) >= 0;
}

bool matches_comparator(const Comparator& c, const SemanticVersion& v)
{
    switch (c.op) {
    case Op::Exact:
    case Op::Wildcard: return matches_exact(c, v);
    case Op::Greater: return matches_greater(c, v);
    // Both halves are needed when parts are left out: for >=1.2, matches_exact accepts 1.2.9 and
    // matches_greater accepts 1.3.0.
    case Op::GreaterEq: return matches_exact(c, v) || matches_greater(c, v);
    case Op::Less: return matches_less(c, v);
    case Op::LessEq: return matches_exact(c, v) || matches_less(c, v);
    case Op::Tilde: return matches_tilde(c, v);
    case Op::Caret: return matches_caret(c, v);
    }
    return false;
}

bool pre_release_named(const Comparator& c, const SemanticVersion& v)
{
    // An unset minor or patch compares unequal to any number, so only a comparator with all three
    // numbers can name a pre-release.
    return c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty();
}

}  // namespace

Result<SemanticVersion, SemverError> SemanticVersion::parse(std::string_view text)
{
    SemanticVersion version;
    std::string_view rest = text;
    version.major = TRY(take_number(rest, "major version number"));
    if (!rest.starts_with('.'))
        return fail("expected '.' after major version number");
    rest.remove_prefix(1);
    version.minor = TRY(take_number(rest, "minor version number"));
    if (!rest.starts_with('.'))
        return fail("expected '.' after minor version number");
    rest.remove_prefix(1);
    version.patch = TRY(take_number(rest, "patch version number"));
    // '+' is no identifier character, so it ends the pre-release. '-' is one, so in 1.0.0+a-b the
    // whole of a-b is build metadata.
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
        version.pre = TRY(take_identifiers(rest, true));
    }
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
        version.build = TRY(take_identifiers(rest, false));
    }
    // Spaces are not skipped in a version: a trailing one fails here, a leading one already in
    // take_number.
    if (!rest.empty())
        return fail("unexpected character '" + std::string(1, rest.front()) + "' after version");
    return version;
}

std::string SemanticVersion::to_string() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        text += "-" + pre;
    if (!build.empty())
        text += "+" + build;
    return text;
}

std::strong_ordering compare_prerelease(std::string_view left, std::string_view right)
{
    // An empty pre-release means a release, which ranks highest: empty against rc compares true
    // with false and gives greater. Two empty ones are equal.
    if (left.empty() || right.empty())
        return left.empty() <=> right.empty();
    return compare_identifier_lists(left, right);
}

std::strong_ordering operator<=>(const SemanticVersion& left, const SemanticVersion& right)
{
    if (auto order = left.major <=> right.major; order != 0)
        return order;
    if (auto order = left.minor <=> right.minor; order != 0)
        return order;
    if (auto order = left.patch <=> right.patch; order != 0)
        return order;
    if (auto order = compare_prerelease(left.pre, right.pre); order != 0)
        return order;
    // The operands are swapped compared with compare_prerelease, because here the empty side ranks
    // lower: 1.0.0 comes before 1.0.0+a.
    if (left.build.empty() || right.build.empty())
        return right.build.empty() <=> left.build.empty();
    return compare_identifier_lists(left.build, right.build);
}

Result<VersionRequirement, SemverError> VersionRequirement::parse(std::string_view text)
{
    VersionRequirement requirement;
    std::string_view rest = skip_spaces(text);
    // A lone star yields an empty comparator list, which every release satisfies.
    if (!rest.empty() && is_wildcard(rest.front())) {
        const std::string_view after = skip_spaces(rest.substr(1));
        if (after.empty())
            return requirement;
        if (after.starts_with(','))
            return fail("wildcard must be the only comparator in a version requirement");
        return fail("unexpected character after wildcard in version requirement");
    }
    // Each pass demands a comparator, so empty text and a trailing comma as in "1.2," both fail in
    // take_number with an unexpected end of input.
    while (true) {
        requirement.comparators_.push_back(TRY(take_comparator(rest)));
        if (rest.empty())
            return requirement;
        if (!rest.starts_with(','))
            return fail("expected comma after version comparator, found '" + std::string(1, rest.front()) + "'");
        rest = skip_spaces(rest.substr(1));
    }
}

bool VersionRequirement::matches(const SemanticVersion& version) const
{
    for (const auto& comparator : comparators_) {
        if (!matches_comparator(comparator, version))
            return false;
    }
    // A pre-release must also be named by a comparator with the same three numbers and a
    // pre-release of its own. ^1.2.3-alpha accepts 1.2.3-beta but not 1.2.4-beta, although the
    // latter passes the comparator. One such comparator is enough, and with the empty list of a
    // lone star no pre-release matches.
    if (version.pre.empty())
        return true;
    return std::any_of(comparators_.begin(), comparators_.end(),
                       [&](const Comparator& c) { return pre_release_named(c, version); });
}

}  // namespace talvaro::core
