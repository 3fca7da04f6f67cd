/*
 * Parses the text of a meeting id as a whole number, or gives nothing.
 */
#include "meeting_transcript_persistence/contracts/meeting_history.hpp"

#include <charconv>
#include <system_error>

namespace talvaro::meeting_transcript_persistence {

std::optional<std::int64_t> read_stored_meeting_id(std::string_view meeting_id) noexcept
{
    std::int64_t id = 0;
    const char* const end = meeting_id.data() + meeting_id.size();
    const auto [stop, error] = std::from_chars(meeting_id.data(), end, id);
    // from_chars stops at the first non-digit without an error: "12x" yields 12, and only stop !=
    // end refuses it.
    if (meeting_id.empty() || error != std::errc{} || stop != end)
        return std::nullopt;
    return id;
}

}  // namespace talvaro::meeting_transcript_persistence
