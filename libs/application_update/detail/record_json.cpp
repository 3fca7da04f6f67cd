#include "application_update/detail/record_json.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace talvaro::application_update::detail {
namespace {

struct Frame {
    bool is_object = false;
    // The names leading here; none once an array lies on the way (no record sits inside one).
    std::optional<RecordPath> path;
    bool checked = false;
    std::set<std::string> names;
    std::string last_name;
};

}  // namespace

core::Result<nlohmann::json, std::string> parse_record_json(std::string_view text,
                                                            const std::vector<RecordPath>& records)
{
    std::vector<Frame> frames;
    std::optional<std::string> repeated;
    auto start = [&](bool is_object) {
        Frame frame;
        frame.is_object = is_object;
        if (frames.empty()) {
            frame.path = RecordPath{};
        } else if (frames.back().is_object && frames.back().path) {
            frame.path = *frames.back().path;
            frame.path->push_back(frames.back().last_name);
        }
        frame.checked = is_object && frame.path && std::ranges::find(records, *frame.path) != records.end();
        frames.push_back(std::move(frame));
    };
    const nlohmann::json::parser_callback_t callback = [&](int, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start: start(true); break;
        case Event::array_start: start(false); break;
        case Event::object_end:
        case Event::array_end:
            if (!frames.empty())
                frames.pop_back();
            break;
        case Event::key:
            if (!frames.empty() && parsed.is_string()) {
                auto& frame = frames.back();
                frame.last_name = parsed.get<std::string>();
                if (frame.checked && !frame.names.insert(frame.last_name).second && !repeated)
                    repeated = frame.last_name;
            }
            break;
        case Event::value: break;
        }
        return true;
    };
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    } catch (const std::exception& error) {
        return std::unexpected(std::string("not JSON: ") + error.what());
    }
    if (value.is_discarded())
        return std::unexpected(std::string("not JSON"));
    if (repeated)
        return std::unexpected("member \"" + *repeated + "\" given twice");
    return value;
}

}  // namespace talvaro::application_update::detail
