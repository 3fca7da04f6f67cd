#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvaro::domain {

// One remembered utterance of a running meeting.
struct MeetingRecallEntry {
    std::string text;
    std::optional<std::string> speaker;  // the member's name; absent for the Host
    bool operator==(const MeetingRecallEntry&) const = default;
};

// The transcript so far as read-only Markdown context; empty when there are no entries.
std::string meeting_recall_markdown(std::span<const MeetingRecallEntry> entries);

// Backslash before each of \`*_{}[]()<>#+.!|- ; everything else unchanged.
std::string escape_markdown(std::string_view text);

}  // namespace talvaro::domain
