#include "agent_client/acp/json_rpc/line_json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

namespace talvaro::agent_client {

namespace {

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
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0)
            return false;
        p_ += length;
        return true;
    }

    bool parse_value(nlohmann::json& out, int depth)
    {
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': {
            std::string text;
            if (!parse_string(text))
                return false;
            out = std::move(text);
            return true;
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
        default: return parse_number(out);
        }
    }

    bool parse_object(nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++p_;
        out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        std::string key;
        for (;;) {
            skip_space();
            if (p_ == end_ || *p_ != '"')
                return false;
            key.clear();
            if (!parse_string(key))
                return false;
            skip_space();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skip_space();
            nlohmann::json value;
            if (!parse_value(value, depth))
                return false;
            // Agents mostly send members in order; appending at the end is then constant time.
            if (members.empty() || members.rbegin()->first < key)
                members.emplace_hint(members.end(), std::move(key), std::move(value));
            else
                members.insert_or_assign(std::move(key), std::move(value));
            key = std::string();
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    bool parse_array(nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++p_;
        out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            items.emplace_back();
            if (!parse_value(items.back(), depth))
                return false;
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return false;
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
        auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
        const unsigned char c = s[0];
        if (c >= 0xC2 && c <= 0xDF)
            return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !cont(1) || !cont(2))
                return 0;
            if (c == 0xE0 && s[1] < 0xA0)
                return 0;
            if (c == 0xED && s[1] > 0x9F)
                return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !cont(1) || !cont(2) || !cont(3))
                return 0;
            if (c == 0xF0 && s[1] < 0x90)
                return 0;
            if (c == 0xF4 && s[1] > 0x8F)
                return 0;
            return 4;
        }
        return 0;
    }

    bool parse_string(std::string& out)
    {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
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

    bool parse_number(nlohmann::json& out)
    {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_)
            return false;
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
};

}  // namespace

std::optional<nlohmann::json> parse_line_json(std::string_view text)
{
    nlohmann::json value;
    LineParser parser(text);
    if (!parser.parse_document(value))
        return std::nullopt;
    return value;
}

}  // namespace talvaro::agent_client
