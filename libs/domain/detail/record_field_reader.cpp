/*
 * Reads JSON records and fields and words each failure as a ReadError, translating the faults of
 * the core JSON reader. A parsed object holds one value per key, so repeated keys have to be
 * caught while the text is parsed. with_text_duplicates records them, finds the objects they
 * belong to in the finished tree, and publishes them in a thread-local set while its callback
 * reads. The record readers consult that set through repeated_in_text.
 */
#include "domain/detail/record_field_reader.hpp"

#include "core/json_value_reader.hpp"

#include <set>
#include <utility>

namespace talvaro::domain::detail {

namespace {

using Json = nlohmann::json;

// The repeated keys of the text being read, by the object that repeats them.
using RepeatedKeys = std::set<std::pair<const Json*, std::string>, std::less<>>;
// Points to a local of with_text_duplicates and is set for the time its callback runs. Being
// thread-local, it keeps reads on different threads apart.
thread_local const RepeatedKeys* current_repeated_keys = nullptr;

bool repeated_in_text(const Json& object, std::string_view key)
{
    // A value that did not come through with_text_duplicates has no record of repeats, so none is
    // reported.
    if (current_repeated_keys == nullptr)
        return false;
    // Objects are told apart by address. The callback must read the nodes of the parsed tree
    // itself, because a copy of an object would no longer match its repeats.
    return current_repeated_keys->contains(std::pair<const Json*, std::string>{&object, std::string(key)});
}

std::vector<core::JsonField> as_json_fields(std::span<const RecordField> fields)
{
    std::vector<core::JsonField> out;
    out.reserve(fields.size());
    for (const auto& field : fields)
        out.push_back({field.key, field.required});
    return out;
}

ReadResult<FieldValues> read_fields(const Json& value, std::string_view struct_name,
                                    std::span<const RecordField> fields, core::RecordForms forms)
{
    auto values = core::read_json_record(value, as_json_fields(fields), forms, repeated_in_text);
    if (values)
        return std::move(*values);
    const auto& fault = values.error();
    using Kind = core::JsonReadFault::Kind;
    switch (fault.kind) {
    case Kind::MissingMember: return std::unexpected(missing_field(fault.name));
    case Kind::DuplicateMember: return std::unexpected(duplicate_field(fault.name));
    case Kind::TooFewElements:
        // For a table of two fields and an array of one element, the text is "invalid length 1,
        // expected struct ... with 2 elements".
        return std::unexpected(ReadError{ReadError::Kind::InvalidLength,
                                         "invalid length " + std::to_string(fault.length) + ", expected " +
                                             std::string(struct_name) + " with " + std::to_string(fields.size()) +
                                             " elements"});
    case Kind::TooManyElements:
        return std::unexpected(
            ReadError{ReadError::Kind::InvalidLength,
                      "invalid length " + std::to_string(fault.length) + ", expected fewer elements in array"});
    // The remaining faults are reported as a value of the wrong type, described against the
    // struct's name.
    default: return std::unexpected(invalid_type(value, struct_name));
    }
}

}  // namespace

std::string describe_unexpected(const Json& value)
{
    return core::describe_json_value(value, core::JsonWording::Backquoted);
}

ReadError invalid_type(const Json& value, std::string_view expected)
{
    return {ReadError::Kind::InvalidType,
            "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected)};
}

ReadError invalid_value(const Json& value, std::string_view expected)
{
    return {ReadError::Kind::InvalidValue,
            "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected)};
}

ReadError missing_field(std::string_view key)
{
    return {ReadError::Kind::MissingField, "missing field `" + std::string(key) + "`"};
}

ReadError duplicate_field(std::string_view key)
{
    return {ReadError::Kind::DuplicateField, "duplicate field `" + std::string(key) + "`"};
}

ReadError unknown_variant(std::string_view text, std::span<const std::string_view> accepted)
{
    return {ReadError::Kind::UnknownVariant,
            "unknown variant `" + std::string(text) + "`, expected one of " + core::backquoted_list(accepted)};
}

ReadResult<std::size_t> read_field_enum_index(const Json& value, std::span<const std::string_view> texts)
{
    auto index = core::read_json_enum_index(value, texts);
    if (index)
        return *index;
    const auto& fault = index.error();
    using Kind = core::JsonReadFault::Kind;
    switch (fault.kind) {
    case Kind::UnknownName: return std::unexpected(unknown_variant(fault.name, texts));
    // Describes the value the fault points to, while the cases below describe the whole value
    // passed in.
    case Kind::NonNullValue: return std::unexpected(invalid_type(*fault.found, "unit variant"));
    case Kind::NotSingleKey: return std::unexpected(invalid_value(value, "map with a single key"));
    default: return std::unexpected(invalid_type(value, "string or map"));
    }
}

ReadResult<std::string> read_field_string(const Json& value)
{
    auto text = core::read_json_string(value);
    if (!text)
        return std::unexpected(invalid_type(value, "a string"));
    return std::move(*text);
}

ReadResult<bool> read_field_bool(const Json& value)
{
    auto flag = core::read_json_bool(value);
    if (!flag)
        return std::unexpected(invalid_type(value, "a boolean"));
    return *flag;
}

ReadResult<FieldValues> object_fields(const Json& value, std::string_view struct_name,
                                      std::span<const RecordField> fields)
{
    return read_fields(value, struct_name, fields, core::RecordForms::ObjectOnly);
}

ReadResult<FieldValues> record_fields(const Json& value, std::string_view struct_name,
                                      std::span<const RecordField> fields)
{
    return read_fields(value, struct_name, fields, core::RecordForms::ObjectOrArray);
}

namespace {

// Records where the text names a key twice in one object, by the path of that object.
class RepeatedKeyRecorder {
public:
    bool on_event(nlohmann::json::parse_event_t event, const Json& parsed)
    {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
            // Must come before the push: the new object counts as an element of the array around
            // it, not of itself.
            element_begins();
            frames_.push_back(Frame::for_object(true));
            break;
        case Event::array_start:
            element_begins();
            frames_.push_back(Frame::for_object(false));
            break;
        case Event::object_end:
        case Event::array_end: frames_.pop_back(); break;
        case Event::key: {
            Frame& frame = frames_.back();
            const auto& key = parsed.get_ref<const std::string&>();
            // insert reports false from the second occurrence on. A third one is recorded again,
            // and the set built in resolve merges the two.
            if (!frame.keys.insert(key).second)
                repeats_.push_back({path_of_innermost(), key});
            // Kept so that an object or array opened as this key's value can name the step that
            // leads to it.
            frame.key = key;
            break;
        }
        case Event::value: element_begins(); break;
        }
        // The parser would discard an element if the callback returned false.
        return true;
    }

    // Turns the recorded paths into addresses. This waits for the finished tree, since the nodes
    // seen during parsing are not yet at their final place.
    RepeatedKeys resolve(const Json& root) const
    {
        RepeatedKeys out;
        for (const auto& [path, key] : repeats_) {
            const Json* node = &root;
            for (const auto& step : path) {
                if (node->is_object()) {
                    auto found = node->find(step.key);
                    node = found == node->end() ? nullptr : &*found;
                } else if (node->is_array() && step.index < node->size()) {
                    node = &(*node)[step.index];
                } else {
                    // A path can lead nowhere when an outer key was repeated too. In
                    // {"a":{"b":{"x":1,"x":2}},"a":3} the later "a" replaces the first, so the
                    // step to "b" meets a number and the repeat of "x" is dropped.
                    node = nullptr;
                }
                if (node == nullptr)
                    break;
            }
            if (node != nullptr)
                out.emplace(node, key);
        }
        return out;
    }

private:
    struct Step {
        std::string key;
        std::size_t index = 0;
    };
    // One object or array that is still open. Objects use keys and key, arrays use index and
    // next_index.
    struct Frame {
        bool object = false;
        std::set<std::string, std::less<>> keys;
        std::string key;
        std::size_t next_index = 0;
        std::size_t index = 0;

        static Frame for_object(bool object)
        {
            Frame frame;
            frame.object = object;
            return frame;
        }
    };

    void element_begins()
    {
        // Elements of an object are named by their key, so only arrays count. The first element
        // gets index 0 and leaves next_index at 1.
        if (!frames_.empty() && !frames_.back().object)
            frames_.back().index = frames_.back().next_index++;
    }

    std::vector<Step> path_of_innermost() const
    {
        std::vector<Step> path;
        // Leaves out the last frame, whose key or index lies inside the object looked for. In
        // {"a":[{},{"x":1,"x":2}]} the path for "x" is key "a", then index 1. A repeat in the
        // outermost object has an empty path, which stands for the root.
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            path.push_back(frames_[i].object ? Step{frames_[i].key, 0} : Step{{}, frames_[i].index});
        return path;
    }

    std::vector<Frame> frames_;
    std::vector<std::pair<std::vector<Step>, std::string>> repeats_;
};

}  // namespace

ReadResult<std::monostate> with_text_duplicates(std::string_view text,
                                                const std::function<ReadResult<std::monostate>(const Json&)>& read)
{
    RepeatedKeyRecorder recorder;
    Json root;
    try {
        root =
            Json::parse(text.begin(), text.end(), [&recorder](int, nlohmann::json::parse_event_t event, Json& parsed) {
                return recorder.on_event(event, parsed);
            });
    } catch (const nlohmann::json::exception& error) {
        // The callback runs after the try block, so a Syntax error speaks of the text alone.
        return std::unexpected(ReadError{ReadError::Kind::Syntax, error.what()});
    }
    // Resolved against the same root that is passed to read, because the look-up compares
    // addresses.
    const RepeatedKeys repeats = recorder.resolve(root);
    // The previous set is put back after the read, so a call nested inside the callback has its
    // own repeats and the outer read then goes on with the earlier ones.
    const RepeatedKeys* previous = std::exchange(current_repeated_keys, &repeats);
    auto result = read(root);
    current_repeated_keys = previous;
    return result;
}

}  // namespace talvaro::domain::detail
