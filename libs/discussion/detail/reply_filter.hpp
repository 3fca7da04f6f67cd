#pragma once

// Removes silent acknowledgements from a member's reply as it streams. Line by line it holds the
// start of a line while the line can still turn out to be the token, drops a line that is the
// token, and lets everything else through unchanged (indentation and line breaks included); a
// second stage holds leading white space until the reply shows something visible, so a reply
// that is empty, blank or only the token yields no chunk at all.

#include "agent_client/agent_client.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvaro::discussion {

inline constexpr std::string_view kSilentAckToken = "TL_SILENT_ACK";

class ReplyFilter {
public:
    // The text that may be let through now (possibly empty).
    std::string push(std::string_view text);
    // As push(), taking the text: within a line already let through, a chunk that does not start
    // another line is handed on as it is, without a copy (the common case of a streaming reply).
    std::string pass(std::string text);
    // The common case of pass() alone: true when `text`, as it is, is what pass() would give
    // (within a line already let through, no other line started), the filter moved on past it.
    // False, the filter untouched, otherwise.
    bool passes_as_is(std::string_view text);
    // Takes the held text; the filter is empty afterwards.
    std::string take_held();

private:
    std::string held_;
    bool passing_ = false;
};

// The second stage's state.
struct PendingOutput {
    std::string text;
    bool started = false;
};

namespace reply_filter {
// Both stages over one chunk of a reply, the chunk rewritten in place: true when it is to be handed
// on. A done chunk also lets go of held text that is not the token. A streaming chunk that passes
// as it is costs no move of its text.
bool filter_in_place(ReplyFilter& filter, PendingOutput& pending, agent_client::ReplyChunkFromAgent& chunk);
// Held text that is not the token, as the text of a last, non-final chunk (a reply that ends by
// an error or without a done chunk).
std::optional<agent_client::ReplyChunkFromAgent> flush_held(ReplyFilter& filter, PendingOutput& pending);
}  // namespace reply_filter

// The filtered reply. An error item ends the stream after any held text; an inner stream that ends
// without a done chunk yields its held text and ends, without making up a done chunk.
agent_client::ReplyStream filter_reply(agent_client::ReplyStream inner);

}  // namespace talvaro::discussion
