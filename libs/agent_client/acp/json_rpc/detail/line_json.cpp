#include "agent_client/acp/json_rpc/detail/line_json.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvaro::agent_client {

namespace {

constexpr int kMaxDepth = 1000;
// simdjson counts an innermost container that is empty one level less than one that holds a
// value; it is given one more level and the copy checks the limit exactly.
constexpr std::size_t kParserDepth = kMaxDepth + 1;
constexpr std::size_t kFirstCapacity = 64 * 1024;
// A parser keeps buffers of about ten times the longest line it has read; past this size it is
// replaced after the line, so one huge line does not pin that memory for the thread's lifetime.
constexpr std::size_t kKeptCapacity = 1024 * 1024;
// Objects with more members than this find their named members by binary search.
constexpr std::size_t kLinearMembers = 16;

// nlohmann decides the lines simdjson cannot: integers beyond 64 bits (nlohmann reads them as
// doubles), "-0" (simdjson reads it as the unsigned 0, nlohmann as a signed one) and lines
// simdjson had no memory for.
bool parse_with_nlohmann(std::string_view text, nlohmann::json& target)
{
    bool too_deep = false;
    auto value = nlohmann::json::parse(
        text,
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                too_deep = true;
            return true;
        },
        false);
    if (value.is_discarded() || too_deep)
        return false;
    target = std::move(value);
    return true;
}

bool continues_number(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// Whether the text holds the number "-0". A match inside a string only costs a slower parse.
bool has_negative_zero(std::string_view text)
{
    for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const bool starts = at == 0 || std::string_view(" \t\r\n[,:").find(text[at - 1]) != std::string_view::npos;
        const bool ends = at + 2 == text.size() || !continues_number(text[at + 2]);
        if (starts && ends)
            return true;
    }
    return false;
}

// One per thread: simdjson's parser owns the buffers it reuses from line to line.
class ThreadReader {
public:
    enum class Outcome { parsed, refused, ask_nlohmann };

    Outcome read(std::string_view text, nlohmann::json& target)
    {
        if (!ready_)
            ready_ = parser_.allocate(kFirstCapacity, kParserDepth) == simdjson::SUCCESS;
        if (!ready_)
            return Outcome::ask_nlohmann;
        simdjson::dom::element root;
        const auto error = parser_.parse(text.data(), text.size(), true).get(root);
        if (error == simdjson::NUMBER_ERROR || error == simdjson::MEMALLOC || error == simdjson::CAPACITY)
            return Outcome::ask_nlohmann;
        if (error != simdjson::SUCCESS)
            return Outcome::refused;
        saw_zero_ = false;
        named_.clear();
        if (!copy(root, target, 0))
            return Outcome::refused;
        return saw_zero_ && has_negative_zero(text) ? Outcome::ask_nlohmann : Outcome::parsed;
    }

    void trim()
    {
        if (parser_.capacity() <= kKeptCapacity)
            return;
        parser_ = simdjson::dom::parser{};
        ready_ = false;
    }

private:
    // Every copy writes into `out`, reusing what it already holds: members of the same name,
    // array slots and string capacity. A reader that parses line after line into one value
    // therefore allocates next to nothing once the lines' shapes repeat.
    bool copy(simdjson::dom::element element, nlohmann::json& out, int depth)
    {
        using simdjson::dom::element_type;
        switch (element.type()) {
        case element_type::OBJECT: return copy_object(element.get_object().value_unsafe(), out, depth + 1);
        case element_type::ARRAY: return copy_array(element.get_array().value_unsafe(), out, depth + 1);
        case element_type::STRING: {
            const std::string_view text = element.get_string().value_unsafe();
            if (!out.is_string())
                out = nlohmann::json::value_t::string;
            out.get_ref<std::string&>().assign(text.data(), text.size());
            return true;
        }
        case element_type::INT64: {
            const std::int64_t value = element.get_int64().value_unsafe();
            if (value >= 0)
                out = static_cast<std::uint64_t>(value);
            else
                out = value;
            saw_zero_ = saw_zero_ || value == 0;
            return true;
        }
        case element_type::UINT64: out = element.get_uint64().value_unsafe(); return true;
        case element_type::DOUBLE: out = element.get_double().value_unsafe(); return true;
        case element_type::BOOL: out = element.get_bool().value_unsafe(); return true;
        case element_type::NULL_VALUE: out = nullptr; return true;
        }
        return false;
    }

    bool copy_object(simdjson::dom::object object, nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (!out.is_object())
            out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        // named_ holds, from `first` on, the slots this object's text writes; the others are
        // removed at the end.
        const std::size_t first = named_.size();
        // Lines of one kind name their members in the same order: try the member after the last
        // one first.
        auto guess = members.begin();
        for (const auto field : object) {
            auto it = guess != members.end() && guess->first == field.key ? guess : members.find(field.key);
            if (it == members.end())
                it = members.emplace_hint(members.end(), std::string(field.key), nlohmann::json());
            guess = std::next(it);
            named_.push_back(&it->second);
            // A repeated member keeps its last value: it is copied into the same slot again.
            if (!copy(field.value, it->second, depth))
                return false;
        }
        drop_unnamed(members, std::span(named_).subspan(first));
        named_.resize(first);
        return true;
    }

    static void drop_unnamed(nlohmann::json::object_t& members, std::span<const nlohmann::json*> named)
    {
        const bool sorted = named.size() > kLinearMembers;
        if (sorted)
            std::sort(named.begin(), named.end());
        auto was_named = [&](const nlohmann::json* member) {
            return sorted ? std::binary_search(named.begin(), named.end(), member)
                          : std::find(named.begin(), named.end(), member) != named.end();
        };
        if (members.size() == named.size()) {
            // As many members as the text named: clean unless a name was repeated.
            bool repeated = false;
            if (sorted)
                repeated = std::adjacent_find(named.begin(), named.end()) != named.end();
            else
                for (std::size_t i = 1; i < named.size() && !repeated; ++i)
                    repeated = std::find(named.begin(), named.begin() + i, named[i]) != named.begin() + i;
            if (!repeated)
                return;
        }
        for (auto it = members.begin(); it != members.end();)
            it = was_named(&it->second) ? std::next(it) : members.erase(it);
    }

    bool copy_array(simdjson::dom::array array, nlohmann::json& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        if (!out.is_array())
            out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        std::size_t count = 0;
        for (const auto item : array) {
            if (count == items.size())
                items.emplace_back();
            if (!copy(item, items[count], depth))
                return false;
            ++count;
        }
        items.resize(count);
        return true;
    }

    simdjson::dom::parser parser_;
    bool ready_ = false;
    bool saw_zero_ = false;
    std::vector<const nlohmann::json*> named_;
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
    if (text.empty())
        return false;
    thread_local ThreadReader reader;
    const auto outcome = reader.read(text, target);
    reader.trim();
    if (outcome == ThreadReader::Outcome::ask_nlohmann)
        return parse_with_nlohmann(text, target);
    return outcome == ThreadReader::Outcome::parsed;
}

}  // namespace talvaro::agent_client
