/*
 * Filters a reply in two stages that run over each chunk in turn. ReplyFilter judges line starts
 * against the token and gives out what may pass; emit() then holds blank text back until something
 * visible has come. filter_reply() wraps both around a stream, and reply_filter gives the same
 * steps to callers that read the chunks themselves. The state of both stages belongs to one reply
 * and must see its chunks in order.
 */
#include "discussion/detail/reply_filter.hpp"

#include "core/text.hpp"

#include <cstdint>
#include <deque>
#include <memory>

namespace talvaro::discussion {

using agent_client::ReplyChunkFromAgent;
using agent_client::ReplyItem;

// Cuts the text into pieces that each end at a line break or at the end of the text. For example,
// "TL_SI" is held as a prefix of the token; when "LENT_ACK\n" follows, the held line trims to the
// token and is dropped. "Thanks" is no prefix, so it leaves at once and the rest of its line
// passes unjudged.
std::string ReplyFilter::push(std::string_view text)
{
    std::string output;
    while (!text.empty()) {
        const auto cut = text.find('\n');
        const std::string_view piece = cut == std::string_view::npos ? text : text.substr(0, cut + 1);
        text.remove_prefix(piece.size());
        const bool line_ends = piece.back() == '\n';
        if (passing_) {
            output += piece;
        } else {
            held_ += piece;
            // The held text is judged in trimmed form; what leaves is the held text as written.
            const std::string_view trimmed = core::trim_unicode_white_space(held_);
            if (line_ends) {
                if (trimmed != kSilentAckToken)
                    output += held_;
                // Cleared whether the line was dropped or let through, so the next line is judged
                // on its own.
                held_.clear();
            } else if (trimmed.size() > kSilentAckToken.size() || !kSilentAckToken.starts_with(trimmed)) {
                output += held_;
                held_.clear();
                passing_ = true;
            }
        }
        // Every line break puts the filter back to judging, also after a line that was let
        // through.
        if (line_ends)
            passing_ = false;
    }
    return output;
}

std::string ReplyFilter::pass(std::string text)
{
    if (passes_as_is(text))
        return text;
    return push(text);
}

bool ReplyFilter::passes_as_is(std::string_view text)
{
    if (!passing_)
        return false;
    // A line break is accepted only as the last character: "abc\n" passes (3 + 1 == 4), while
    // "a\nb" does not (1 + 1 != 3), because "b" starts a line that has yet to be judged.
    const auto cut = text.find('\n');
    if (cut != std::string_view::npos && cut + 1 != text.size())
        return false;
    // After a closing line break the next text starts a new line and must be judged again.
    passing_ = cut == std::string_view::npos;
    return true;
}

// The text is returned unjudged; callers compare it with the token themselves.
std::string ReplyFilter::take_held()
{
    passing_ = false;
    return std::exchange(held_, {});
}

namespace reply_filter {

namespace {

// Appends `text` and decides whether a chunk leaves now: (text, final) once the reply has
// started and there is text to give or the call is final.
std::optional<std::pair<std::string, bool>> emit(PendingOutput& pending, std::string text, bool final)
{
    if (pending.started && pending.text.empty()) {
        // Nothing held back: the text leaves as it came.
        if (final || !text.empty())
            return std::pair{std::move(text), final};
        return std::nullopt;
    }
    pending.text += text;
    // Blank text gathers here until something visible arrives: "\n" gives nothing, and a following
    // "Hi" leaves as "\nHi".
    if (!core::trim_unicode_white_space(pending.text).empty())
        pending.started = true;
    // The text that sets `started` is not empty, so it leaves in this same call; from then on
    // pending.text stays empty. A final call on a reply that never started gives nothing.
    if (pending.started && (final || !pending.text.empty()))
        return std::pair{std::exchange(pending.text, {}), final};
    return std::nullopt;
}

// Both stages over one chunk of a reply: the chunk to hand on, if any.
std::optional<ReplyChunkFromAgent> filter_chunk(ReplyFilter& filter, PendingOutput& pending, ReplyChunkFromAgent chunk)
{
    std::string output = filter.pass(std::move(chunk.delta));
    if (chunk.done) {
        // The last line may have no line break, so push() could still be holding it; here it is
        // judged as a complete line.
        std::string held = filter.take_held();
        if (core::trim_unicode_white_space(held) != kSilentAckToken)
            output += held;
    }
    auto out = emit(pending, std::move(output), chunk.done);
    if (!out)
        return std::nullopt;
    return ReplyChunkFromAgent{std::move(out->first), out->second};
}

}  // namespace

// The quick check asks passes_as_is() last because a success moves the filter on; if another
// condition failed after it, filter_chunk() would run the same text through a filter already past
// it.
bool filter_in_place(ReplyFilter& filter, PendingOutput& pending, ReplyChunkFromAgent& chunk)
{
    // Nothing held by either stage and the chunk let through whole: it leaves as it came.
    if (!chunk.done && pending.started && pending.text.empty() && filter.passes_as_is(chunk.delta))
        return !chunk.delta.empty();
    // The chunk is moved from here and written back only on success, so after false its content
    // must not be used.
    auto out = filter_chunk(filter, pending, std::move(chunk));
    if (!out)
        return false;
    chunk = std::move(*out);
    return true;
}

std::optional<ReplyChunkFromAgent> flush_held(ReplyFilter& filter, PendingOutput& pending)
{
    std::string held = filter.take_held();
    if (core::trim_unicode_white_space(held) == kSilentAckToken)
        held.clear();
    auto out = emit(pending, std::move(held), false);
    if (!out)
        return std::nullopt;
    return ReplyChunkFromAgent{std::move(out->first), false};
}

}  // namespace reply_filter

namespace {

// `ready` holds items in the order they are to be given; `ended` stops further reads of `inner`
// while items already queued still go out.
struct FilterState {
    agent_client::ReplyStream inner;
    ReplyFilter filter;
    PendingOutput pending;
    std::deque<ReplyItem> ready;
    bool ended = false;

    void flush_held()
    {
        if (auto out = reply_filter::flush_held(filter, pending))
            ready.push_back(std::move(*out));
    }

    std::optional<ReplyItem> next()
    {
        // Chunks that are held or dropped whole give nothing, so reading goes on until an item is
        // ready or the stream ends.
        while (ready.empty() && !ended) {
            auto item = inner.next();
            if (!item) {
                flush_held();
                ended = true;
                break;
            }
            if (!*item) {
                // The held text is queued ahead of the error, so the reader gets it before the
                // stream ends.
                flush_held();
                ready.push_back(std::move(*item));
                ended = true;
                // Lets go of the inner stream at once instead of when the filtered stream is
                // destroyed.
                inner = {};
                break;
            }
            if (reply_filter::filter_in_place(filter, pending, **item))
                ready.push_back(std::move(*item));
        }
        if (ready.empty())
            return std::nullopt;
        auto item = std::move(ready.front());
        ready.pop_front();
        return item;
    }
};

}  // namespace

agent_client::ReplyStream filter_reply(agent_client::ReplyStream inner)
{
    auto state = std::make_unique<FilterState>();
    state->inner = std::move(inner);
    return agent_client::ReplyStream::from_function(
        [state = std::move(state)]() -> std::optional<ReplyItem> { return state->next(); });
}

}  // namespace talvaro::discussion
