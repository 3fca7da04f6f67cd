/*
 * Parses one JSON text by recursive descent, straight into a caller's nlohmann::json so that its
 * storage is used again. parse_document() skips white space and calls parse_value(), which picks a
 * reader by the first character; objects and arrays call it again for their contents. The readers
 * share the position p_, move it past what they took and return false at the first error, where
 * their callers stop as well, so a failed parse can leave the target partly overwritten.
 * parse_line_json() runs the same path on a fresh value.
 */
#include "agent_client/acp/json_rpc/line_json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

namespace talvaro::agent_client {

namespace {

// Bounds the recursion, and with it the stack a line can use. Only objects and arrays count: 1000
// nested arrays are read, the 1001st makes the parse fail.
constexpr int kMaxDepth = 1000;

class LineParser {
public:
    explicit LineParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool parse_document(nlohmann::json& out)
    {
        skip_space();
        if (!parse_value(out, 0))
            return false;
        skip_space();
        // Anything left after the value makes the text invalid, so "1 2" fails here although "1"
        // was read.
        return p_ == end_;
    }

private:
    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(const char* word, std::size_t length)
    {
        // The length is compared first so that memcmp does not read past the end of a text cut off
        // inside the word.
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0)
            return false;
        p_ += length;
        return true;
    }

    // Every parse_* writes into `out`, reusing what it already holds: members of the same name,
    // array slots and string capacity. A reader that parses line after line into one value
    // therefore allocates next to nothing once the lines' shapes repeat.
    bool parse_value(nlohmann::json& out, int depth)
    {
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': {
            // Assigning the type makes an empty string value. A value that is a string already
            // skips this and keeps its buffer, since clear() leaves the capacity in place.
            if (!out.is_string())
                out = nlohmann::json::value_t::string;
            auto& text = out.get_ref<std::string&>();
            text.clear();
            return parse_string(text);
        }
        case 't':
            if (!literal("true", 4))
                return false;
            out = true;
            return true;
        case 'f':
            if (!literal("false", 5))
                return false;
            out = false;
            return true;
        case 'n':
            if (!literal("null", 4))
                return false;
            out = nullptr;
            return true;
        // Any other character ends up here, and parse_number() refuses what is neither a minus
        // sign nor a digit. That is also how "[1,]" fails: after the comma the ']' is taken for
        // the start of a value.
        default: return parse_number(out);
        }
    }

    bool parse_object(nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++p_;
        if (!out.is_object())
            out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        // The members this text names; the others are removed at the end.
        constexpr std::size_t kInline = 16;
        // Addresses serve as identity, which works because the map does not move its nodes when
        // others are inserted. The first 16 need no heap memory; the vector allocates from the
        // 17th on.
        const nlohmann::json* named_inline[kInline];
        std::vector<const nlohmann::json*> named_more;
        std::size_t named = 0;
        bool repeated = false;
        auto was_named = [&](const nlohmann::json* member) {
            for (std::size_t i = 0; i < std::min(named, kInline); ++i)
                if (named_inline[i] == member)
                    return true;
            return std::find(named_more.begin(), named_more.end(), member) != named_more.end();
        };
        auto remember = [&](const nlohmann::json* member) {
            // A repeated member is not counted again, so named stays the number of distinct
            // members.
            if (was_named(member)) {
                repeated = true;
                return;
            }
            if (named < kInline)
                named_inline[named] = member;
            else
                named_more.push_back(member);
            ++named;
        };
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            // An empty object names nothing, so whatever the target held from an earlier text has
            // to go.
            members.clear();
            return true;
        }
        // Lines of one kind name their members in the same order: try the member after the last
        // one first.
        auto guess = members.begin();
        for (;;) {
            skip_space();
            // This check also refuses a trailing comma: in {"a":1,} the loop comes back here and
            // finds '}' instead of a quote.
            if (p_ == end_ || *p_ != '"')
                return false;
            key_.clear();
            if (!parse_string(key_))
                return false;
            skip_space();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skip_space();
            // The map is sorted by key, so the guess hits when the text names the members in that
            // order. A miss costs one comparison before the lookup. The end is tested first
            // because guess may not be dereferenced there.
            auto it = guess != members.end() && guess->first == key_ ? guess : members.find(key_);
            if (it == members.end())
                it = members.emplace_hint(members.end(), key_, nlohmann::json());
            guess = std::next(it);
            // A repeated member keeps its last value: it is parsed into the same slot again.
            if (!parse_value(it->second, depth))
                return false;
            remember(&it->second);
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}')
                return false;
            ++p_;
            break;
        }
        // All named members are in the map, so equal counts mean there is nothing to remove. If
        // the target held a, b and c and the text names a and c, 3 differs from 2 and the sweep
        // erases b.
        if (members.size() != named || repeated) {
            for (auto it = members.begin(); it != members.end();)
                it = was_named(&it->second) ? std::next(it) : members.erase(it);
        }
        return true;
    }

    bool parse_array(nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++p_;
        if (!out.is_array())
            out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        std::size_t count = 0;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            items.clear();
            return true;
        }
        for (;;) {
            skip_space();
            // Slots from an earlier text are overwritten in place and new ones are added only past
            // them. The reference to a slot stays valid during the nested parse, which changes
            // that slot's contents but not this array.
            if (count == items.size())
                items.emplace_back();
            if (!parse_value(items[count], depth))
                return false;
            ++count;
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']')
                return false;
            ++p_;
            // Drops slots left over from a longer array: with five held and three read, the last
            // two are removed.
            items.resize(count);
            return true;
        }
    }

    static int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool read_hex4(std::uint32_t& value)
    {
        // Without this check the loop could read past the end of the text, which need not be
        // followed by a terminator.
        if (end_ - p_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int v = hex_value(p_[i]);
            if (v < 0)
                return false;
            value = value * 16 + static_cast<std::uint32_t>(v);
        }
        p_ += 4;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate; parse_string() makes sure of that.
    // For example, 0xE9 falls in the second range and gives the bytes C3 A9.
    static void append_utf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence at p_ (a lead byte >= 0x80), 0 when ill-formed.
    std::size_t utf8_sequence_length() const
    {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        // The bounds test comes first, so a sequence cut off by the end of the text counts as
        // ill-formed and is not read beyond it.
        auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
        const unsigned char c = s[0];
        // The range starts at C2 because C0 and C1 could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF)
            return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !cont(1) || !cont(2))
                return 0;
            // The second byte decides the special cases: after E0 a value below A0 is overlong,
            // and after ED one above 9F would encode a surrogate.
            if (c == 0xE0 && s[1] < 0xA0)
                return 0;
            if (c == 0xED && s[1] > 0x9F)
                return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !cont(1) || !cont(2) || !cont(3))
                return 0;
            // After F0 a second byte below 90 is overlong, and after F4 one above 8F lies beyond
            // U+10FFFF.
            if (c == 0xF0 && s[1] < 0x90)
                return 0;
            if (c == 0xF4 && s[1] > 0x8F)
                return 0;
            return 4;
        }
        return 0;
    }

    // Appends to out without clearing it, so the caller has to empty it first. On entry p_ stands
    // on the opening quote, on success just past the closing one.
    bool parse_string(std::string& out)
    {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            // Eight bytes at a time while none of them needs a look: no quote, backslash,
            // control character or non-ASCII byte.
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                // The copy avoids an unaligned read, as p_ may stand at any address.
                std::memcpy(&word, p_, 8);
                constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
                constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
                const std::uint64_t quote = word ^ (kOnes * '"');
                const std::uint64_t backslash = word ^ (kOnes * '\\');
                // A byte equal to the quote is zero after the XOR, and subtracting one then sets
                // its high bit; bytes below 0x20 show up the same way, and the plain word adds the
                // non-ASCII ones. A borrow may also flag a neighbouring byte, which does no harm
                // because the loop below looks at the bytes one by one.
                const std::uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                              ((word - kOnes * 0x20) & ~word) | word;
                if (special & kHigh)
                    break;
                p_ += 8;
            }
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
            // Plain bytes are appended as one run, and this has to happen before the byte that
            // ended the run is handled, or the text would come out of order.
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_)
                return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence_length();
                if (length == 0)
                    return false;
                out.append(p_, length);
                p_ += length;
                continue;
            }
            // An escape.
            ++p_;
            if (p_ == end_)
                return false;
            const char e = *p_++;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!read_hex4(cp))
                    return false;
                // A low surrogate is valid only as the second half of a pair, which the next
                // branch consumes.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        return false;
                    p_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Walks the JSON number grammar first and converts afterwards, since from_chars alone would
    // accept forms JSON forbids, such as leading zeros. The caller has made sure that p_ is not at
    // the end.
    bool parse_number(nlohmann::json& out)
    {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_)
            return false;
        // Nothing may follow a leading zero but a fraction or an exponent. In "01" the number ends
        // after the 0, and the caller then fails on the leftover 1.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        } else {
            return false;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_))
                return false;
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !is_digit(*p_))
                return false;
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        }
        // An integer that does not fit its 64-bit type falls through to the double below:
        // 18446744073709551615 stays unsigned, while 18446744073709551616 becomes a double.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                auto [ptr, ec] = std::from_chars(start, p_, value);
                if (ec == std::errc() && ptr == p_) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                auto [ptr, ec] = std::from_chars(start, p_, value);
                if (ec == std::errc() && ptr == p_) {
                    out = value;
                    return true;
                }
            }
        }
        double value = 0;
        auto [ptr, ec] = std::from_chars(start, p_, value);
        if (ptr != p_ || (ec != std::errc() && ec != std::errc::result_out_of_range))
            return false;
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as a tiny or zero value; overflow is refused.
            value = std::strtod(std::string(start, p_).c_str(), nullptr);
            if (!std::isfinite(value))
                return false;
        }
        out = value;
        return true;
    }

    const char* p_;
    const char* end_;
    // One buffer serves all nesting levels. parse_object() has finished with the key before it
    // parses the member's value, which may overwrite it.
    std::string key_;
};

}  // namespace

std::optional<nlohmann::json> parse_line_json(std::string_view text)
{
    nlohmann::json value;
    if (!parse_line_json_into(text, value))
        return std::nullopt;
    return value;
}

bool parse_line_json_into(std::string_view text, nlohmann::json& target)
{
    // The parser only points into the text, so the text has to stay alive until parse_document()
    // returns; the strings in target are copies.
    LineParser parser(text);
    return parser.parse_document(target);
}

}  // namespace talvaro::agent_client
