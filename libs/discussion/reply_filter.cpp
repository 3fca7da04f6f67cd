/*
 * Removes from an agent's reply the lines that hold nothing but kSilentAckToken and white space
 * around it, while other text is passed on as early as possible. Chunks go through ReplyFilter,
 * which holds back the start of a line as long as it could still become the token, and then
 * through emit, which withholds leading white space until something visible has come. FilterState
 * pulls from the inner stream on demand and queues the results, so held text can leave ahead of an
 * error. A reply with nothing visible left yields no chunk, not even a final one.
 */
#include "discussion/reply_filter.hpp"

#include <cstdint>
#include <deque>
#include <memory>

namespace talvaro::discussion {

using agent_client::ReplyChunkFromAgent;
using agent_client::ReplyItem;

namespace {

// The code points with Unicode's White_Space property, so a token padded with no-break or
// ideographic spaces is still recognised.
bool is_white_space(char32_t c) noexcept
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length; an invalid byte counts as one visible unit.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) noexcept
{
    const auto b = static_cast<unsigned char>(s[i]);
    // The low six bits of the byte `k` places on, or -1 if it lies past the end or is no
    // continuation byte. A sequence cut off by the end of the text thus falls through to the
    // invalid case.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size())
            return -1;
        const auto c = static_cast<unsigned char>(s[i + k]);
        return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
    };
    if (b < 0x80)
        return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        const int c1 = cont(1);
        if (c1 >= 0)
            return {static_cast<char32_t>(((b & 0x1F) << 6) | c1), 2};
    } else if ((b & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0)
            return {static_cast<char32_t>(((b & 0x0F) << 12) | (c1 << 6) | c2), 3};
    } else if ((b & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0)
            return {static_cast<char32_t>(((b & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
    }
    return {0xFFFD, 1};
}

// Length of the code point that ends just before `end`.
std::size_t length_before(std::string_view s, std::size_t end) noexcept
{
    // `end` must be above 0. Steps back over continuation bytes, at most four bytes in all: for
    // "a" followed by E3 80 80 and end = 4, start goes 3, 2, 1 and stops at E3, which decodes to
    // length 3.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const std::size_t len = decode_at(s, start).second;
    // If decoding does not arrive exactly at `end`, the last byte is a stray one and is taken
    // alone; it then decodes as visible and stops the trimming.
    return start + len == end ? end - start : 1;
}

}  // namespace

// The result is a view into `text` and lives no longer than it. For white space alone, `begin`
// reaches the end, the second loop does not run and the result is empty.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, len] = decode_at(text, begin);
        if (!is_white_space(c))
            break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = length_before(text, end);
        if (!is_white_space(decode_at(text, end - len).first))
            break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

// Works line by line: "a\nb" is taken as "a\n" and then "b". held_ and passing_ carry over between
// calls, so a line may arrive in several chunks.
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
            const std::string_view trimmed = trim_unicode_whitespace(held_);
            if (line_ends) {
                if (trimmed != kSilentAckToken)
                    output += held_;
                // A line that is the token vanishes together with its newline.
                held_.clear();
            } else if (trimmed.size() > kSilentAckToken.size() || !kSilentAckToken.starts_with(trimmed)) {
                // This line can no longer become the token, so its rest passes unexamined. Text
                // that is still empty when trimmed counts as a prefix of the token, so indentation
                // waits too.
                output += held_;
                held_.clear();
                passing_ = true;
            }
        }
        if (line_ends)
            passing_ = false;
    }
    return output;
}

// Gives up the undecided text and returns to the state at the start of a line. The text may be the
// token itself, so callers compare before they use it.
std::string ReplyFilter::take_held()
{
    passing_ = false;
    return std::exchange(held_, {});
}

namespace reply_filter {

// Emitting "\n" first returns nothing and keeps it; emitting "Hi" next returns "\nHi", so leading
// white space is delayed but not lost. Once started, later white space goes out at once.
std::optional<std::pair<std::string, bool>> emit(PendingOutput& pending, std::string text, bool final)
{
    pending.text += text;
    if (!trim_unicode_whitespace(pending.text).empty())
        pending.started = true;
    // An empty final chunk still goes out once started, because it carries the end mark.
    if (pending.started && (final || !pending.text.empty()))
        return std::pair{std::exchange(pending.text, {}), final};
    return std::nullopt;
}

}  // namespace reply_filter

namespace {

struct FilterState {
    agent_client::ReplyStream inner;
    ReplyFilter filter;
    PendingOutput pending;
    std::deque<ReplyItem> ready;
    bool ended = false;

    // Held text that is not the token, as the text of a last, non-final chunk.
    void flush_held()
    {
        std::string held = filter.take_held();
        if (trim_unicode_whitespace(held) == kSilentAckToken)
            held.clear();
        if (auto out = reply_filter::emit(pending, std::move(held), false))
            ready.push_back(ReplyChunkFromAgent{std::move(out->first), false});
    }

    std::optional<ReplyItem> next()
    {
        // A chunk that filters down to nothing does not return to the caller; the loop reads on.
        while (ready.empty() && !ended) {
            auto item = inner.next();
            if (!item) {
                flush_held();
                ended = true;
                break;
            }
            if (!*item) {
                // The held text came before the error, so it is queued first. After that the
                // source is dropped and not read again.
                flush_held();
                ready.push_back(std::move(*item));
                ended = true;
                inner = {};
                break;
            }
            auto chunk = std::move(**item);
            std::string output = filter.push(chunk.delta);
            // A final chunk settles a last line that has no newline. It does not set `ended`; only
            // the inner stream's end or an error does.
            if (chunk.done) {
                std::string held = filter.take_held();
                if (trim_unicode_whitespace(held) != kSilentAckToken)
                    output += held;
            }
            if (auto out = reply_filter::emit(pending, std::move(output), chunk.done))
                ready.push_back(ReplyChunkFromAgent{std::move(out->first), out->second});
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
