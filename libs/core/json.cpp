/*
 * Reads, writes and queries JSON for both of nlohmann's object kinds, sorted and in declared
 * order, through templates that the public overloads at the end instantiate. Writing goes through
 * CompactWriter, which appends to one string and hands rare values to the library. Plain parsing
 * is the library's own, while parsing that watches for repeated member names feeds the library's
 * parser events to TreeBuilder, which asks a callback about each repeat. Parsers return errors as
 * values, and the getters report a missing member and one of another type alike, as an empty
 * result.
 */
#include "core/json.hpp"

#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace talvaro::core {

namespace {

// Writes one value on a single line. Ill-formed bytes come out as the replacement character, so
// the text is valid even where the string was not.
template <class Json>
std::string library_dump(const Json& value)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only strict UTF-8 handling throws from dump; with replacement this is unreachable.
        return "null";
    }
}

// The library's compact text, written without its per-byte string escaper: a prompt carries a
// whole reply of tens of kilobytes, and the agent connection writes one per recipient. Strings of
// well-formed UTF-8 are escaped here as the library escapes them (ensure_ascii off); anything
// rarer (floats, ill-formed strings, binary values) is written by the library itself.
class CompactWriter {
public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    // Walks the tree depth first, appending as it goes, and recurses once per level of nesting.
    // Members come out in the container's own order, so the same code gives sorted or declared
    // order.
    template <class Json>
    void value(const Json& node)
    {
        switch (node.type()) {
        case nlohmann::detail::value_t::null: out_ += "null"; return;
        case nlohmann::detail::value_t::boolean: out_ += node.template get<bool>() ? "true" : "false"; return;
        case nlohmann::detail::value_t::number_integer: number(node.template get<std::int64_t>()); return;
        case nlohmann::detail::value_t::number_unsigned: number(node.template get<std::uint64_t>()); return;
        case nlohmann::detail::value_t::string: string(node.template get_ref<const std::string&>()); return;
        case nlohmann::detail::value_t::object: {
            const auto& members = node.template get_ref<const typename Json::object_t&>();
            out_ += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first)
                    out_ += ',';
                first = false;
                string(key);
                out_ += ':';
                value(member);
            }
            out_ += '}';
            return;
        }
        case nlohmann::detail::value_t::array: {
            const auto& items = node.template get_ref<const typename Json::array_t&>();
            out_ += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i != 0)
                    out_ += ',';
                value(items[i]);
            }
            out_ += ']';
            return;
        }
        // Floats and binary values end here. The library writes a NaN or an infinity as null, JSON
        // having no form for them.
        default: out_ += library_dump(node); return;
        }
    }

private:
    template <class Number>
    void number(Number n)
    {
        // The longest 64-bit texts, such as -9223372036854775808, take 20 characters, so to_chars
        // cannot run out of room and its error code needs no check.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out_.append(digits, end);
    }

    // Copies runs of plain bytes whole and stops only at bytes that need an escape. Used for
    // member names as well as values.
    void string(const std::string& text)
    {
        // Checked over the whole string before anything is appended, as the library must write all
        // of it, quotes included, or none of it.
        if (!is_valid_utf8(text)) {
            out_ += library_dump(nlohmann::json(text));
            return;
        }
        // Room for the text and its two quotes; escapes make the result longer, and the string
        // then grows as usual.
        out_.reserve(out_.size() + text.size() + 2);
        out_ += '"';
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at != end) {
            const char* run = at;
            at = plain_run_end(at, end);
            out_.append(run, at);
            if (at == end)
                break;
            // The run ended before `end`, so this byte needs an escape; stepping past it
            // guarantees progress.
            escape(static_cast<unsigned char>(*at++));
        }
        out_ += '"';
    }

    static bool needs_escape(unsigned char byte) noexcept { return byte < 0x20 || byte == '"' || byte == '\\'; }

    // The end of the bytes from `at` that are written as they are, eight at a time where possible.
    static const char* plain_run_end(const char* at, const char* end) noexcept
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        // Nonzero exactly when one of the eight bytes is zero. XOR with a repeated character turns
        // each match into a zero byte, which makes this a search for that character.
        const auto has_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHigh; };
        while (end - at >= 8) {
            std::uint64_t word;
            // Copied because `at` may not be aligned for a 64-bit read. Byte order does not
            // matter, as the test only asks whether any of the eight is special.
            std::memcpy(&word, at, 8);
            // A byte below 0x20, a quote or a backslash somewhere in the eight.
            const std::uint64_t special = ((word - 0x20 * kOnes) & ~word & kHigh) | has_zero(word ^ ('"' * kOnes)) |
                has_zero(word ^ ('\\' * kOnes));
            // Tells that a special byte is there, not where; the loop below finds it. A newline
            // gives 0x0A - 0x20 = 0xEA, whose high bit survives the mask. For 0xC3, part of a
            // UTF-8 sequence, ~word clears that bit, so it passes as plain.
            if (special != 0)
                break;
            at += 8;
        }
        // Finishes the last bytes, fewer than eight, or walks to the special byte within the word
        // that stopped the fast loop.
        while (at != end && !needs_escape(static_cast<unsigned char>(*at)))
            ++at;
        return at;
    }

    void escape(unsigned char byte)
    {
        switch (byte) {
        case '"': out_ += "\\\""; return;
        case '\\': out_ += "\\\\"; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            out_.append(code, sizeof code);
            return;
        }
        }
    }

    std::string& out_;
};

template <class Json>
std::string dump_compact_impl(const Json& value)
{
    std::string out;
    CompactWriter(out).value(value);
    return out;
}

JsonError json_syntax_error(const nlohmann::json::exception& error)
{
    JsonError result{JsonError::Kind::Syntax, error.what(), 0};
    // Only parse errors carry a position. Other library exceptions, such as a number out of range,
    // leave the offset at 0.
    if (const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        result.byte_offset = parse_error->byte;
    return result;
}

// A repeated member name is no error here: the library keeps the last value without a word.
template <class Json>
Result<Json, JsonError> parse_impl(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(json_syntax_error(error));
    }
}

// Builds the tree from the parser's events, as nlohmann's own builder does, but keeps one index of
// member names per open object, so that a repeat is found without rescanning the object.
// nlohmann's callback parser rescans the parent object whenever a child closes, which makes a
// document of many small objects quadratic.
template <class Json>
class TreeBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    // Both references are kept, not copied, so the root and the callback must outlive the builder.
    TreeBuilder(Json& root, const JsonRepeatedMember& on_repeat) : root_(root), on_repeat_(on_repeat) {}

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
    // The number's source text is dropped; only the converted value is stored.
    bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
    // The parser lends its buffer for the length of the event, so the text is moved out, not
    // copied.
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t)
    {
        // The slot is found while the parent is still the top frame; pushing first would make the
        // new object its own parent. Assigning an empty object also discards the earlier value of
        // a repeated member.
        Json* object = open_child();
        *object = Json::object();
        frames_.push_back(Frame{object, {}, nullptr, nullptr});
        return true;
    }

    // Prepares the slot that the next value event fills. Returning false stops the parser.
    bool key(string_t& name)
    {
        auto& frame = frames_.back();
        auto& members = frame.value->template get_ref<typename Json::object_t&>();
        bool repeated = false;
        if constexpr (kOrdered)
            repeated = frame.names.contains(name);
        else
            repeated = members.contains(name);
        // The path given leads to the object that holds the repeat, without the name itself: in
        // {"a":[{"b":1,"b":2}]} it is "a", then 0.
        if (repeated && !on_repeat_(path_, name)) {
            // Remembered because the parser stops without a parse_error event, and failure needs
            // the name to explain why.
            repeated_ = name;
            return false;
        }
        if constexpr (kOrdered) {
            std::size_t position = 0;
            // An accepted repeat reuses the first one's position, so {"a":1,"b":2,"a":3} becomes
            // a:3, b:2.
            if (repeated) {
                position = frame.names.find(name)->second;
            } else {
                position = members.size();
                // The index takes its copy of the name first; the next statement moves the name
                // away.
                frame.names.emplace(name, position);
                // Appended without the container's own search for the name, which the index did.
                members.emplace_back(std::move(name), Json());
            }
            // Looked up again for each name, since appending may move the earlier members; that is
            // why the index stores positions and not pointers.
            const auto placed = members.begin() + static_cast<std::ptrdiff_t>(position);
            frame.key = &placed->first;
            frame.slot = &placed->second;
        } else {
            // For a repeat this finds the existing member and leaves its value alone until the
            // next event overwrites it.
            auto placed = members.try_emplace(std::move(name)).first;
            frame.key = &placed->first;
            frame.slot = &placed->second;
        }
        return true;
    }

    bool end_object()
    {
        close_child();
        return true;
    }

    bool start_array(std::size_t)
    {
        Json* array = open_child();
        *array = Json::array();
        frames_.push_back(Frame{array, {}, nullptr, nullptr});
        return true;
    }

    bool end_array()
    {
        close_child();
        return true;
    }

    // Called for malformed text; returning false makes sax_parse report failure, with the details
    // kept here for failure().
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        error_ = JsonError{JsonError::Kind::Syntax, error.what(), position};
        return false;
    }

    JsonError failure() const
    {
        // A refused repeat is told apart from bad syntax here. It carries no position, so its
        // offset is 0.
        if (repeated_)
            return JsonError{JsonError::Kind::DuplicateKey, "duplicate key \"" + *repeated_ + "\"", 0};
        return error_.value_or(JsonError{JsonError::Kind::Syntax, "not JSON text", 0});
    }

private:
    static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

    struct Frame {
        Json* value = nullptr;
        // Only for declared order, whose container finds a name by a scan: name to position.
        std::map<string_t, std::size_t, std::less<>> names;
        // The member being read. Both stay valid while a child is open, as nothing is added to
        // this object until the child closes.
        const string_t* key = nullptr;
        Json* slot = nullptr;
    };

    // Where the next value goes: the root, the member just named, or a new array element.
    Json* slot()
    {
        if (frames_.empty())
            return &root_;
        auto& frame = frames_.back();
        // Each call for an array appends a null element, so it must be called exactly once per
        // value.
        if (frame.value->is_array()) {
            frame.value->push_back(Json());
            return &frame.value->back();
        }
        return frame.slot;
    }

    // Takes every value that has no children; objects and arrays go through open_child instead.
    bool place(Json value)
    {
        *slot() = std::move(value);
        return true;
    }

    // The slot of a new object or array, with the step to it kept, so that a repeat is told its
    // path without a walk over every open object.
    Json* open_child()
    {
        Json* child = slot();
        if (!frames_.empty()) {
            const auto& parent = frames_.back();
            // slot() has already appended the child, so its index is the size less one: the first
            // element gives step 0.
            if (parent.value->is_array())
                path_.emplace_back(parent.value->size() - 1);
            else
                path_.emplace_back(*parent.key);
        }
        return child;
    }

    void close_child()
    {
        frames_.pop_back();
        // The root adds no step when it opens, so none is removed when it closes. Closing "a" in
        // {"a":{}} leaves one frame and one step, and the step goes; closing the root leaves
        // neither.
        if (!path_.empty() && path_.size() == frames_.size())
            path_.pop_back();
    }

    Json& root_;
    const JsonRepeatedMember& on_repeat_;
    // The open objects and arrays, outermost first; each points into the tree under root_, whose
    // open branches do not move.
    std::vector<Frame> frames_;
    std::vector<JsonPathStep> path_;  // one step fewer than there are open objects and arrays
    std::optional<std::string> repeated_;
    std::optional<JsonError> error_;
};

// Runs the library's parser with a TreeBuilder as its listener. The callback decides each repeat:
// true lets the later value replace the earlier one, false ends the parse with a DuplicateKey
// error.
template <class Json>
Result<Json, JsonError> parse_noting_repeats_impl(std::string_view text, const JsonRepeatedMember& on_repeat)
{
    Json root;
    TreeBuilder<Json> builder(root, on_repeat);
    bool complete = false;
    try {
        complete = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(json_syntax_error(error));
    }
    // The half-built root is dropped, so a caller gets a whole tree or an error.
    if (!complete)
        return std::unexpected(builder.failure());
    return root;
}

template <class Json>
Result<Json, JsonError> parse_refusing_duplicates_impl(std::string_view text)
{
    // Refuses the first repeat at any depth, whatever its path.
    return parse_noting_repeats_impl<Json>(text, [](std::span<const JsonPathStep>, std::string_view) { return false; });
}

// Rebuilds the tree in the other object type, level by level, as the two kinds of object keep
// their members in different containers.
template <class To, class From>
To convert_key_order(const From& value)
{
    if (value.is_object()) {
        To result = To::object();
        // Members are added in the source's order. A sorted target re-sorts them, while a
        // declared-order target keeps the order it is given.
        for (auto it = value.begin(); it != value.end(); ++it)
            result[it.key()] = convert_key_order<To>(it.value());
        return result;
    }
    if (value.is_array()) {
        To result = To::array();
        for (const auto& element : value)
            result.push_back(convert_key_order<To>(element));
        return result;
    }
    // Scalars carry no key order; the binary form keeps the exact number type.
    switch (value.type()) {
    case nlohmann::json::value_t::null: return To(nullptr);
    case nlohmann::json::value_t::boolean: return To(value.template get<bool>());
    case nlohmann::json::value_t::string: return To(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer: return To(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return To(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return To(value.template get<double>());
    case nlohmann::json::value_t::binary: return To::binary(value.get_binary());
    default: return To();
    }
}

// A value that is not an object has no members, so callers can chain lookups without checking the
// type first. The pointer leads into `object` and lasts only while that is neither changed nor
// destroyed.
template <class Json>
const Json* find_member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The view points at the text inside the tree; a caller that outlives or alters the tree must copy
// it.
template <class Json>
std::optional<std::string_view> get_string_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr || !member->is_string())
        return std::nullopt;
    return std::string_view(member->template get_ref<const std::string&>());
}

template <class Json>
std::optional<bool> get_bool_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr || !member->is_boolean())
        return std::nullopt;
    return member->template get<bool>();
}

// Gives a value only when it fits exactly. Floats are refused even when whole, so 1.0 gives
// nothing.
template <class Json>
std::optional<std::int64_t> get_int64_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr)
        return std::nullopt;
    // Must come before the signed check, because is_number_integer is true for unsigned numbers
    // too. Without it 9223372036854775808, one above the signed maximum, would come back as a
    // negative number.
    if (member->is_number_unsigned()) {
        const auto value = member->template get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer())
        return member->template get<std::int64_t>();
    return std::nullopt;
}

// Mirrors get_int64_impl: here the negative numbers are the ones that do not fit.
template <class Json>
std::optional<std::uint64_t> get_uint64_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr)
        return std::nullopt;
    // Read first at full width; taken as signed, the upper half of the range would look negative
    // and be refused.
    if (member->is_number_unsigned())
        return member->template get<std::uint64_t>();
    // Reached for numbers held as signed, such as a plain int stored by code: 5 is accepted and -1
    // is not.
    if (member->is_number_integer()) {
        const auto value = member->template get<std::int64_t>();
        if (value < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

// Null stands for a missing member and for one that is no object; callers who must tell these
// apart need get_member.
template <class Json>
const Json* get_object_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    return member != nullptr && member->is_object() ? member : nullptr;
}

template <class Json>
const Json* get_array_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace

std::string JsonError::display() const
{
    return message;
}

// Members come out sorted by name, so equal values give equal text.
std::string dump_compact(const nlohmann::json& value)
{
    return dump_compact_impl(value);
}

// Keeps the members in the order they were parsed or added.
std::string dump_compact(const nlohmann::ordered_json& value)
{
    return dump_compact_impl(value);
}

// Suits text whose repeated names do not matter; the variants below can notice or refuse them.
Result<nlohmann::json, JsonError> parse_json(std::string_view text)
{
    return parse_impl<nlohmann::json>(text);
}

Result<nlohmann::ordered_json, JsonError> parse_ordered_json(std::string_view text)
{
    return parse_impl<nlohmann::ordered_json>(text);
}

// The callback is used only during this call. It runs while the tree is still being built, so a
// repeat may be reported before a later syntax error fails the whole parse.
Result<nlohmann::json, JsonError> parse_json_noting_repeats(std::string_view text, const JsonRepeatedMember& on_repeat)
{
    return parse_noting_repeats_impl<nlohmann::json>(text, on_repeat);
}

Result<nlohmann::ordered_json, JsonError> parse_ordered_json_noting_repeats(std::string_view text,
                                                                            const JsonRepeatedMember& on_repeat)
{
    return parse_noting_repeats_impl<nlohmann::ordered_json>(text, on_repeat);
}

Result<nlohmann::json, JsonError> parse_json_refusing_duplicates(std::string_view text)
{
    return parse_refusing_duplicates_impl<nlohmann::json>(text);
}

Result<nlohmann::ordered_json, JsonError> parse_ordered_json_refusing_duplicates(std::string_view text)
{
    return parse_refusing_duplicates_impl<nlohmann::ordered_json>(text);
}

// The declared order is lost, and to_ordered cannot bring it back.
nlohmann::json to_sorted(const nlohmann::ordered_json& value)
{
    return convert_key_order<nlohmann::json>(value);
}

// The result starts out in sorted order, the only one the source has; members added later go to
// the end.
nlohmann::ordered_json to_ordered(const nlohmann::json& value)
{
    return convert_key_order<nlohmann::ordered_json>(value);
}

std::optional<std::string_view> get_string(const nlohmann::json& object, std::string_view key)
{
    return get_string_impl(object, key);
}
std::optional<bool> get_bool(const nlohmann::json& object, std::string_view key)
{
    return get_bool_impl(object, key);
}
std::optional<std::int64_t> get_int64(const nlohmann::json& object, std::string_view key)
{
    return get_int64_impl(object, key);
}
std::optional<std::uint64_t> get_uint64(const nlohmann::json& object, std::string_view key)
{
    return get_uint64_impl(object, key);
}
const nlohmann::json* get_object(const nlohmann::json& object, std::string_view key)
{
    return get_object_impl(object, key);
}
const nlohmann::json* get_array(const nlohmann::json& object, std::string_view key)
{
    return get_array_impl(object, key);
}
// A member whose value is null still gives a pointer, so a null pointer means that the name is
// absent or `object` is no object.
const nlohmann::json* get_member(const nlohmann::json& object, std::string_view key)
{
    return find_member(object, key);
}

// The same rules hold for declared order, but a lookup here scans the members one by one, so its
// cost grows with the size of the object.
std::optional<std::string_view> get_string(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_string_impl(object, key);
}
std::optional<bool> get_bool(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_bool_impl(object, key);
}
std::optional<std::int64_t> get_int64(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_int64_impl(object, key);
}
std::optional<std::uint64_t> get_uint64(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_uint64_impl(object, key);
}
const nlohmann::ordered_json* get_object(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_object_impl(object, key);
}
const nlohmann::ordered_json* get_array(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_array_impl(object, key);
}
const nlohmann::ordered_json* get_member(const nlohmann::ordered_json& object, std::string_view key)
{
    return find_member(object, key);
}

}  // namespace talvaro::core
