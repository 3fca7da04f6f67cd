/*
 * Turns raw session updates into activity chunks. Each non-empty thought becomes a chunk; tool
 * call updates are merged into a state kept per tool call id, and a chunk is queued when the
 * merged picture changes and has a title. The tool_details functions pick displayable input and
 * output out of loosely shaped JSON, and tool_chunk() gives the outward view that is compared and
 * sent. Nothing here locks, so callers must serialize; StreamUpdates does it with its own mutex.
 */
#include "agent_client/acp/prompt/detail/activity_updates.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace talvaro::agent_client {

namespace tool_details {

namespace {

constexpr std::string_view kShortenedMarker = "\xE2\x80\xA6 (shortened)";
// Characters, not bytes: the ellipsis is one character in three bytes. Must change together with
// the marker, since shorten() subtracts it.
constexpr std::size_t kShortenedMarkerCharacters = 13;

std::optional<std::string> raw_text_member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // The parser stores non-negative integers as unsigned, but JSON built in code may hold a
    // signed value, so both forms are accepted. Negative numbers and fractions count as missing.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// An array is joined with spaces and its non-string parts are skipped: ["ls", 3, "-l"] gives "ls
// -l". An array without strings gives an empty text, which tool_input() passes over as blank.
std::optional<std::string> command_text(const nlohmann::json& raw)
{
    auto it = raw.find("command");
    if (it == raw.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (!it->is_array())
        return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& part : *it) {
        if (!part.is_string())
            continue;
        if (!first)
            joined.push_back(' ');
        joined += part.get_ref<const std::string&>();
        first = false;
    }
    return joined;
}

std::optional<std::string> path_with_lines(const nlohmann::json& raw)
{
    auto path = raw_text_member(raw, "file_path");
    if (!path)
        path = raw_text_member(raw, "target_file");
    if (!path)
        return std::nullopt;
    const auto offset = non_negative_integer(raw, "offset");
    const auto limit = non_negative_integer(raw, "limit");
    if (!offset)
        return path;
    if (limit && *limit >= 1) {
        // Unsigned addition would wrap to a small line number, so a limit beyond the room left
        // ends at the maximum instead.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - *offset;
        const std::uint64_t end =
            (*limit - 1 > room) ? std::numeric_limits<std::uint64_t>::max() : *offset + *limit - 1;
        return *path + " (lines " + std::to_string(*offset) + "\xE2\x80\x93" + std::to_string(end) + ")";
    }
    return *path + " (from line " + std::to_string(*offset) + ")";
}

std::string first_line_of(std::string_view text)
{
    auto end = text.find('\n');
    if (end == std::string_view::npos)
        return std::string(text);
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

std::optional<std::string> tool_content_text(const nlohmann::json& update)
{
    auto it = update.find("content");
    if (it == update.end() || !it->is_array())
        return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& element : *it) {
        if (!element.is_object() || element.value("type", nlohmann::json()) != "content")
            continue;
        const auto* text = element.contains("content") && element["content"].is_object() &&
                element["content"].contains("text") && element["content"]["text"].is_string()
            ? &element["content"]["text"].get_ref<const std::string&>()
            : nullptr;
        if (!text)
            continue;
        if (!first)
            joined.push_back('\n');
        joined += *text;
        first = false;
    }
    return joined;
}

std::optional<std::string> raw_output_text(const nlohmann::json& update)
{
    auto it = update.find("rawOutput");
    if (it == update.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (!it->is_array())
        return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& element : *it) {
        if (!element.is_object())
            continue;
        auto text = element.find("text");
        if (text == element.end() || !text->is_string())
            continue;
        if (!first)
            joined.push_back('\n');
        joined += text->get_ref<const std::string&>();
        first = false;
    }
    return joined;
}

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes, the ones of the form 10xxxxxx: "é" is
// two bytes and one character.
std::size_t character_count(std::string_view text) noexcept
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string shorten(std::string_view text, std::size_t maximum)
{
    if (character_count(text) <= maximum)
        return std::string(text);
    // The marker counts towards the maximum: at 20, a text of 30 characters keeps 7 and gains 13.
    // A maximum of 13 or less keeps none of the text, just the marker.
    const std::size_t keep = maximum > kShortenedMarkerCharacters ? maximum - kShortenedMarkerCharacters : 0;
    std::size_t bytes = 0;
    std::size_t characters = 0;
    while (bytes < text.size()) {
        // Stops only at the first byte of a character, so a multi-byte one is never cut in half.
        if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80) {
            if (characters == keep)
                break;
            ++characters;
        }
        ++bytes;
    }
    std::string out(text.substr(0, bytes));
    out += kShortenedMarker;
    return out;
}

std::optional<std::string> tool_input(const nlohmann::json& update)
{
    if (!update.is_object())
        return std::nullopt;
    static const nlohmann::json kNull;
    auto raw_it = update.find("rawInput");
    const nlohmann::json& raw = raw_it == update.end() ? kNull : *raw_it;

    // In order of preference, the first non-blank one winning: a command beats a file path, and
    // that beats a search pattern. The first location's path is the last resort and works without
    // "rawInput".
    std::optional<std::string> candidates[8];
    if (raw.is_object()) {
        candidates[0] = command_text(raw);
        candidates[1] = path_with_lines(raw);
        candidates[2] = raw_text_member(raw, "pattern");
        candidates[3] = raw_text_member(raw, "query");
        candidates[4] = raw_text_member(raw, "url");
        candidates[5] = raw_text_member(raw, "path");
        candidates[6] = raw_text_member(raw, "target_directory");
    }
    if (auto locations = update.find("locations");
        locations != update.end() && locations->is_array() && !locations->empty() && (*locations)[0].is_object())
        candidates[7] = raw_text_member((*locations)[0], "path");

    for (const auto& candidate : candidates) {
        if (candidate && !core::trim_whitespace(*candidate).empty())
            return shorten(first_line_of(*candidate), kInputMaxCharacters);
    }
    return std::nullopt;
}

// Content is consulted when the update has no "rawInput" or the call has ended; otherwise just
// "rawOutput" is. Blank content falls through to "rawOutput" as well. Line breaks are kept, unlike
// in the input.
std::optional<std::string> tool_output(const nlohmann::json& update, bool terminal)
{
    if (!update.is_object())
        return std::nullopt;
    auto raw_input = update.find("rawInput");
    if (raw_input == update.end() || raw_input->is_null() || terminal) {
        if (auto text = tool_content_text(update); text && !core::trim_whitespace(*text).empty())
            return shorten(*text, kOutputMaxCharacters);
    }
    if (auto text = raw_output_text(update); text && !core::trim_whitespace(*text).empty())
        return shorten(*text, kOutputMaxCharacters);
    return std::nullopt;
}

}  // namespace tool_details

namespace activity_updates {

namespace {

bool is_terminal_status(std::string_view status)
{
    return status == "failed" || status == "completed";
}

}  // namespace

// Output is left out until the status is "failed" or "completed", so output that arrives earlier
// sits in the state without showing. Empty kind and status get defaults here and stay empty in the
// state.
ActivityChunkFromAgent tool_chunk(const std::string& tool_call_id, const ToolCallState& state)
{
    return ActivityChunkFromAgent{ActivityChunkFromAgent::ToolCall{
        tool_call_id,
        state.title,
        state.kind.empty() ? std::string("other") : state.kind,
        state.status.empty() ? std::string("pending") : state.status,
        state.input,
        is_terminal_status(state.status) ? state.output : std::nullopt,
    }};
}

}  // namespace activity_updates

void ActivityUpdates::receive(const nlohmann::json& update)
{
    if (!stopped_)
        receive(update, read_session_update_kind(update));
}

void ActivityUpdates::receive(const nlohmann::json& update, SessionUpdateKind kind)
{
    if (stopped_ || !update.is_object())
        return;
    if (kind == SessionUpdateKind::AgentThoughtChunk) {
        static const nlohmann::json::json_pointer kText("/content/text");
        // at() throws on a missing path, so the path is tested first.
        if (update.contains(kText)) {
            const auto& text = update.at(kText);
            if (text.is_string() && !text.get_ref<const std::string&>().empty())
                chunks_.push_back(ActivityChunkFromAgent{ActivityChunkFromAgent::Thought{text.get<std::string>()}});
        }
        return;
    }
    if (kind == SessionUpdateKind::ToolCall || kind == SessionUpdateKind::ToolCallUpdate) {
        auto id = update.find("toolCallId");
        if (id == update.end() || !id->is_string())
            return;
        const auto& tool_call_id = id->get_ref<const std::string&>();
        // Found by the update's own text; the id is copied only for a tool call not seen before.
        auto known = tools_.find(tool_call_id);
        if (known == tools_.end())
            known = tools_.emplace(tool_call_id, ToolCallState{}).first;
        receive_tool_update(update, known->first, known->second);
    }
}

void ActivityUpdates::receive_tool_update(const nlohmann::json& update, const std::string& tool_call_id,
                                          ToolCallState& state)
{
    // Taken before the merge so that the outward views can be compared. An update that repeats
    // known values, or only adds output to a running call, makes no difference and queues nothing.
    const auto before = activity_updates::tool_chunk(tool_call_id, state);
    for (auto [key, field] :
         {std::pair{"title", &state.title}, std::pair{"kind", &state.kind}, std::pair{"status", &state.status}}) {
        auto it = update.find(key);
        if (it != update.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            *field = it->get<std::string>();
    }
    if (auto input = tool_details::tool_input(update))
        state.input = std::move(input);
    // Judged after the merge, so a status arriving in this very update counts for its own output.
    const bool terminal = state.status == "failed" || state.status == "completed";
    if (auto output = tool_details::tool_output(update, terminal))
        state.output = std::move(output);
    auto after = activity_updates::tool_chunk(tool_call_id, state);
    // A call without a title is held back, but its state keeps filling; the update that brings the
    // title changes the view and so queues everything gathered.
    if (after != before && !state.title.empty())
        chunks_.push_back(std::move(after));
}

std::vector<ActivityChunkFromAgent> ActivityUpdates::take_chunks()
{
    // Elements are moved out one by one and clear() keeps the room for the next batch. The tool
    // states stay, so later updates still merge with what was taken.
    std::vector<ActivityChunkFromAgent> out(std::make_move_iterator(chunks_.begin()),
                                            std::make_move_iterator(chunks_.end()));
    chunks_.clear();
    return out;
}

void ActivityUpdates::stop()
{
    // Both receive() forms check the flag, so chunks cannot gather again; take_chunks() then gives
    // an empty list.
    stopped_ = true;
    chunks_.clear();
}

}  // namespace talvaro::agent_client
