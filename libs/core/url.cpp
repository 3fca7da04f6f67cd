/*
 * Parses an absolute http or https address into normalised parts and rebuilds one canonical string
 * from them. Url::parse cleans the input, then cuts scheme, authority, fragment and query off a
 * shrinking view, leaving the path. The host takes its own route through percent-decoding, IDNA
 * mapping and the IPv4 or IPv6 parsers, while the other text parts are percent-encoded with a set
 * chosen per part. A part that cannot be accepted ends the parse with a UrlParseError.
 * Url::serialise runs last, because it reads every stored part.
 */
#include "core/url.hpp"

#include "core/utf8.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace talvaro::core {
namespace {

std::unexpected<UrlParseError> refuse(std::string message)
{
    return std::unexpected(UrlParseError{std::move(message)});
}

// Plain comparisons keep these tests independent of the locale and defined for negative char
// values, which std::isalpha does not accept.
bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked that c is a hex digit. Setting bit 0x20 folds upper case to lower,
// so 'F' (0x46) becomes 'f' and gives 15.
int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char to_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The percent-encode sets, as 128-bit masks over ASCII; every byte outside ASCII and every C0
// control is always encoded.
class EncodeSet {
public:
    constexpr EncodeSet(std::string_view extra)
    {
        for (const char c : extra)
            add(c);
    }
    constexpr EncodeSet(const EncodeSet& base, std::string_view extra) : bits_(base.bits_)
    {
        for (const char c : extra)
            add(c);
    }
    constexpr bool contains(unsigned char c) const
    {
        // DEL (0x7F) falls under this test as well. It also keeps the index below within the two
        // words of the mask.
        if (c < 0x20 || c > 0x7E)
            return true;
        // For example '#' is 35, so it is bit 35 of word 0, and '`' is 96, so it is bit 32 of word
        // 1.
        return (bits_[c / 64] >> (c % 64)) & 1U;
    }

private:
    constexpr void add(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        bits_[byte / 64] |= std::uint64_t{1} << (byte % 64);
    }
    std::array<std::uint64_t, 2> bits_{};
};

// None of these sets holds "%", so an existing escape such as "%20" passes through unchanged
// instead of becoming "%2520".
constexpr EncodeSet kFragmentSet(" \"<>`");
constexpr EncodeSet kQuerySet(" \"#<>");
// The apostrophe is added for http and https, the two schemes that parse accepts, so this is the
// set used for queries.
constexpr EncodeSet kSpecialQuerySet(kQuerySet, "'");
// The backslash is not listed because parse_path consumes it as a separator before encoding.
constexpr EncodeSet kPathSet(kQuerySet, "?^`{}");
// Covers the delimiters of the authority, so a password "a:b" is stored as "a%3Ab" and cannot be
// mistaken for a separator in the rebuilt address.
constexpr EncodeSet kUserinfoSet(kPathSet, "/:;=@[\\]|");

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: "é" is C3 A9 and is
// written "%C3%A9".
void percent_encode_into(std::string& out, std::string_view text, const EncodeSet& set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!set.contains(byte)) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
}

std::string percent_encode(std::string_view text, const EncodeSet& set)
{
    std::string out;
    percent_encode_into(out, text, set);
    return out;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the "%"; anything else, such as "%4" at the end or
        // "%zz", is copied literally. "%41" gives 4 * 16 + 1 = 65, the letter "A".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
            is_ascii_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Returns at least one part, even for empty text, so callers may use back() directly. Empty parts
// are kept: "1..2" gives "1", "" and "2". The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// --- IPv4 ---------------------------------------------------------------------------------

// A part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"); values past
// 2^32 are kept as "too large" rather than wrapped, since any of them makes the address invalid.
std::optional<std::uint64_t> ipv4_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned radix = 10;
    // The size tests leave a lone "0" as decimal zero. A bare "0x" loses its prefix, skips the
    // loop and also counts as zero, while "010" is octal 8.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    // The cap lies above the largest limit parse_ipv4 applies, 2^32, so a capped value is still
    // refused. It is also small enough that multiplying by 16 and adding a digit cannot overflow
    // 64 bits.
    constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = std::min(value * radix + digit, kTooLarge);
    }
    return value;
}

// Decides whether a host must be an IPv4 address. If it says yes and parse_ipv4 then fails, the
// host is refused and not treated as a name.
bool ends_in_a_number(std::string_view host)
{
    auto parts = split(host, '.');
    // One trailing dot is ignored, as in "1.2.3.4.".
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all bytes the earlier ones leave. "127.1"
// becomes 127 * 2^24 + 1, which is 127.0.0.1.
Result<std::uint32_t, UrlParseError> parse_ipv4(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return refuse("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = ipv4_number(part);
        if (!number)
            return refuse("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return refuse("invalid IPv4 address");
    }
    // With n parts the last may span 5 - n bytes: one part allows values below 2^32, two below
    // 2^24 and four below 256.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit)
        return refuse("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    // Each earlier part takes one byte from the top, so part 0 is shifted by 24 bits and part 1 by
    // 16.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out.push_back('.');
    }
    return out;
}

// --- IPv6 ---------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they are read; when a
// "::" was seen, the ones after it are moved to the right end afterwards.
Result<Ipv6Address, UrlParseError> parse_ipv6(std::string_view input)
{
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end yields a NUL, which matches no expected character, so the look-ahead
    // below needs no bounds checks.
    const auto at = [&](std::size_t index) { return index < input.size() ? input[index] : '\0'; };
    const auto at_end = [&] { return pointer >= input.size(); };
    const auto invalid = [] { return refuse("invalid IPv6 address"); };

    // A leading colon is only valid as part of "::". Both are consumed here, since the loop
    // expects a single leftover colon.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return invalid();
        pointer += 2;
        compress = ++piece;
    }
    while (!at_end()) {
        // Input remains although all eight pieces are filled. This also keeps the writes to
        // address in range.
        if (piece == 8)
            return invalid();
        // The previous piece already consumed one colon, so a colon here completes a "::". Only
        // one is allowed, since two would leave the number of zeros in each unclear. Stepping
        // piece forward makes it stand for at least one zero piece.
        if (at(pointer) == ':') {
            if (compress)
                return invalid();
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits, so the value fits 16 bits; a fifth digit is then refused as an
        // unexpected character.
        while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return invalid();
            // The digits just read as hex were really decimal, so go back and read them again as
            // the first IPv4 number.
            pointer -= length;
            // The address fills two pieces, so it can start at piece 6 at the latest.
            if (piece > 6)
                return invalid();
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4)
                        return invalid();
                    ++pointer;
                }
                if (!is_ascii_digit(at(pointer)))
                    return invalid();
                while (!at_end() && is_ascii_digit(at(pointer))) {
                    const auto number = static_cast<unsigned>(at(pointer) - '0');
                    // An unset value marks the first digit. A further digit after a zero is
                    // refused, so "0" is accepted but "01" is not.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return invalid();
                    ++pointer;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return invalid();
            // The inner loop ran to the end of the input, so the IPv4 part can only come last.
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single trailing colon, as in "1:", is refused. In "1::" the second colon is still
            // unread, so that form goes on to the compression branch.
            if (at_end())
                return invalid();
        } else if (!at_end()) {
            return invalid();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first. For "::1" compress is 1 and
        // piece is 2, so one swap exchanges address[1] and address[7], leaving seven zeros and a
        // 1.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }
    return address;
}

std::string serialise_ipv6(const Ipv6Address& address)
{
    // The first longest run of two or more zero pieces is written "::".
    std::optional<std::size_t> compress;
    // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
    // keeps the first of equal runs. 1:0:0:2:0:0:0:3 is written "[1:0:0:2::3]".
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool skipping_zeros = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (skipping_zeros && address[i] == 0)
            continue;
        skipping_zeros = false;
        // An empty compress equals no index, so an address without a suitable run is written in
        // full.
        if (compress == i) {
            // The piece before the run has already written one colon, so a second is enough unless
            // the run starts the address.
            out += i == 0 ? "::" : ":";
            skipping_zeros = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const auto digit = (address[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is kept so that a zero piece is
            // written as "0".
            if (leading && digit == 0 && shift != 0)
                continue;
            leading = false;
            out.push_back(kHex[digit]);
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// --- Domains ------------------------------------------------------------------------------

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as the URL Standard asks for it: nontransitional, bidi and joiner rules checked, no
// hyphen or DNS length rules, no STD3 rules (the forbidden code points are checked afterwards).
const UIDNA* url_idna()
{
    // Opened once and shared by all threads. If opening fails, the null result is kept too, and
    // domain_to_ascii then refuses each host it is given, plain ASCII ones included.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> made(uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return idna.get();
}

Result<std::string, UrlParseError> domain_to_ascii(std::string_view domain)
{
    const auto* idna = url_idna();
    if (idna == nullptr)
        return refuse("international domain names are unavailable");
    // ICU reports these as errors, but the hyphen and length rules do not apply here, so their
    // bits are masked out before the check.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
        UIDNA_ERROR_HYPHEN_3_4;
    // A first guess at the size. On overflow ICU returns the length it needs, and the second
    // attempt uses a buffer of that length.
    std::string out(domain.size() * 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // Two separate results: status tells whether the call worked, while info.errors holds the
        // problems found in the name itself.
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
            return refuse("invalid domain name");
        out.resize(static_cast<std::size_t>(length));
        // A name made only of characters the mapping removes, such as soft hyphens, ends up empty.
        if (out.empty())
            return refuse("invalid domain name");
        return out;
    }
    return refuse("invalid domain name");
}

// Runs on the mapped name. A "%" still present there belonged to no valid escape, and a "/" may
// have come from "%2F".
bool is_forbidden_domain_code_point(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
        return true;
    return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The order of steps matters. Decoding can produce bytes that are not UTF-8, such as "%FF", so
// validity is checked again. IDNA mapping can turn full-width characters into ASCII, so the
// forbidden characters and the IPv4 form are looked for only after it.
Result<std::string, UrlParseError> parse_host(std::string_view input)
{
    if (input.empty())
        return refuse("missing host");
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return refuse("invalid IPv6 address");
        auto address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return serialise_ipv6(address);
    }
    const auto domain = percent_decode(input);
    if (!is_valid_utf8(domain))
        return refuse("invalid domain name");
    auto ascii = TRY(domain_to_ascii(domain));
    for (const char c : ascii) {
        if (is_forbidden_domain_code_point(c))
            return refuse("forbidden character in host");
    }
    if (ends_in_a_number(ascii)) {
        const auto address = TRY(parse_ipv4(ascii));
        return serialise_ipv4(address);
    }
    return ascii;
}

// --- Paths --------------------------------------------------------------------------------

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (to_ascii_lower(left[i]) != to_ascii_lower(right[i]))
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// An encoded dot counts as a dot. The escapes arrive here intact, because kPathSet does not encode
// "%".
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
        equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// The path after the host; "/" and "\" both separate segments, "." and ".." are resolved.
std::string parse_path(std::string_view input)
{
    // Drops the separator that opens the path, as each segment is written back with its own "/".
    // An empty input still gives one empty segment, so the path becomes "/".
    if (!input.empty() && (input.front() == '/' || input.front() == '\\'))
        input.remove_prefix(1);
    std::vector<std::string> segments;
    std::string buffer;
    // Runs one position past the last character so that the final segment is closed by the same
    // code as the others.
    for (std::size_t pos = 0;; ++pos) {
        const bool end = pos == input.size();
        if (!end && input[pos] != '/' && input[pos] != '\\') {
            percent_encode_into(buffer, input.substr(pos, 1), kPathSet);
            continue;
        }
        if (is_double_dot_segment(buffer)) {
            // ".." at the root has nothing to remove and is ignored. "/a/b/../c" becomes "/a/c".
            if (!segments.empty())
                segments.pop_back();
            // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (end)
                segments.emplace_back();
        } else if (is_single_dot_segment(buffer)) {
            if (end)
                segments.emplace_back();
        } else {
            segments.push_back(buffer);
        }
        buffer.clear();
        if (end)
            break;
    }
    std::string path;
    for (const auto& segment : segments) {
        path.push_back('/');
        path += segment;
    }
    return path;
}

// Expects the lower-cased scheme, and anything but "https" is taken as http.
std::uint16_t default_port(std::string_view scheme)
{
    return scheme == "https" ? 443 : 80;
}

}  // namespace

Result<Url, UrlParseError> Url::parse(std::string_view input)
{
    if (!is_valid_utf8(input))
        return refuse("not UTF-8");
    // Leading and trailing C0 controls and spaces go, then every tab and line break.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            text.push_back(c);
    }
    // The views from here on point into text, so the parts are stored in url as strings of their
    // own.
    std::string_view rest = text;

    Url url;
    if (rest.empty() || !is_ascii_alpha(rest.front()))
        return refuse("not an absolute address");
    std::size_t scheme_end = 1;
    while (scheme_end < rest.size() &&
           (is_ascii_alpha(rest[scheme_end]) || is_ascii_digit(rest[scheme_end]) || rest[scheme_end] == '+' ||
            rest[scheme_end] == '-' || rest[scheme_end] == '.'))
        ++scheme_end;
    if (scheme_end == rest.size() || rest[scheme_end] != ':')
        return refuse("not an absolute address");
    // Lower-casing comes before the comparison, so "HTTPS:" is accepted and stored as "https".
    for (const char c : rest.substr(0, scheme_end))
        url.scheme_.push_back(to_ascii_lower(c));
    if (url.scheme_ != "http" && url.scheme_ != "https")
        return refuse("unsupported scheme");
    rest.remove_prefix(scheme_end + 1);

    // Special schemes take any number of slashes and backslashes before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    // Without a delimiter find_first_of returns npos, and the minimum turns that into the whole
    // remainder.
    const auto authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    auto authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    // The last "@" ends the user info, so "a@b@host" has the user name "a%40b". One in the path or
    // query is not seen, because the authority was cut off first.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        url.username_ = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
        if (colon != std::string_view::npos)
            url.password_ = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
        authority.remove_prefix(at + 1);
    }

    // The port starts at the first ":" outside brackets.
    std::size_t port_colon = std::string_view::npos;
    // Colons inside an IPv6 literal are skipped: in "[::1]:8080" the port colon is the one at
    // index 5.
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            inside_brackets = true;
        else if (authority[i] == ']')
            inside_brackets = false;
        else if (authority[i] == ':' && !inside_brackets) {
            port_colon = i;
            break;
        }
    }
    url.host_ = TRY(parse_host(authority.substr(0, port_colon)));
    if (port_colon != std::string_view::npos) {
        const auto digits = authority.substr(port_colon + 1);
        std::uint32_t port = 0;
        for (const char c : digits) {
            if (!is_ascii_digit(c))
                return refuse("invalid port");
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so the number stays small however many digits follow and
            // cannot overflow.
            if (port > 65535)
                return refuse("invalid port");
        }
        if (!digits.empty() && port != default_port(url.scheme_))
            url.port_ = static_cast<std::uint16_t>(port);
    }

    // The fragment is cut off before the query, because a "?" after "#" belongs to the fragment.
    const auto fragment_start = rest.find('#');
    if (fragment_start != std::string_view::npos) {
        url.fragment_ = percent_encode(rest.substr(fragment_start + 1), kFragmentSet);
        rest = rest.substr(0, fragment_start);
    }
    const auto query_start = rest.find('?');
    if (query_start != std::string_view::npos) {
        // Set even when nothing follows the "?", so an empty query stays distinct from a missing
        // one.
        url.query_ = percent_encode(rest.substr(query_start + 1), kSpecialQuerySet);
        rest = rest.substr(0, query_start);
    }
    url.path_ = parse_path(rest);
    url.serialise();
    return url;
}

// Builds href_ from the stored parts alone, so it has to run again after any of them changes.
void Url::serialise()
{
    href_ = scheme_ + "://";
    // The "@" is written only if there is a name or password: "user:@" shrinks to "user@", and a
    // bare "@" disappears.
    if (!username_.empty() || !password_.empty()) {
        href_ += username_;
        if (!password_.empty())
            href_ += ":" + password_;
        href_ += "@";
    }
    href_ += host_;
    if (port_)
        href_ += ":" + std::to_string(*port_);
    // parse_path returns at least "/", so the path needs no separator after the host or port.
    href_ += path_;
    // Tests whether the query is present, not whether it has text, so a lone "?" is kept.
    if (query_)
        href_ += "?" + *query_;
    if (fragment_)
        href_ += "#" + *fragment_;
}

}  // namespace talvaro::core
