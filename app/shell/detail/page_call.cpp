#include "shell/detail/page_call.hpp"

#include <utility>
#include <vector>

namespace talvaro::shell::detail {
namespace {

using nlohmann::json;

// Builds the tree of a SAX parse down to kMaxPageMessageDepth levels; whatever lies deeper is
// parsed (the parser keeps its own state off the call stack) but not built.
class DepthLimitedBuilder {
public:
    explicit DepthLimitedBuilder(json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name)
    {
        if (skipped_ == 0)
            member_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool too_deep() const noexcept { return too_deep_; }

private:
    // Where a value goes: the root, the end of the open array, or the member just named.
    json* place(json value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool add(json value)
    {
        if (skipped_ == 0)
            place(std::move(value));
        return true;
    }

    bool open(json container)
    {
        if (skipped_ > 0 || open_.size() == kMaxPageMessageDepth) {
            ++skipped_;
            too_deep_ = true;
            return true;
        }
        // Only the open containers' ancestors are pointed to, and adding to an array never moves them.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        if (skipped_ > 0)
            --skipped_;
        else
            open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    std::size_t skipped_ = 0;  // levels entered below the limit
    bool too_deep_ = false;
};

}  // namespace

std::optional<PageCall> read_page_call(std::string_view message)
{
    json call;
    DepthLimitedBuilder builder(call);
    if (!json::sax_parse(message.begin(), message.end(), &builder) || !call.is_object())
        return std::nullopt;
    const auto kind = call.find("kind");
    if (kind == call.end() || *kind != "invoke")
        return std::nullopt;
    const auto id = call.find("id");
    const auto command = call.find("cmd");
    if (id == call.end() || !id->is_number_integer() || command == call.end() || !command->is_string())
        return std::nullopt;
    PageCall out;
    out.id = id->get<std::int64_t>();
    out.command = command->get<std::string>();
    if (builder.too_deep()) {
        out.too_deep = true;
        return out;
    }
    if (const auto arguments = call.find("args"); arguments != call.end())
        out.arguments = std::move(*arguments);
    return out;
}

}  // namespace talvaro::shell::detail
