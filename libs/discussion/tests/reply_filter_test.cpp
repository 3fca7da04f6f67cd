/*
 * Table-driven tests of a stream filter that removes lines holding only a silent-acknowledgement
 * token, and of the Unicode trimming in core. A list of scripted items becomes an inner stream,
 * filter_reply wraps it, and the wrapped stream is drained into plain strings, so one vector
 * comparison covers the text, the chunk borders, the done flags and the errors. Other tests drive
 * ReplyFilter::push directly, to show what a single push lets out and what it holds back.
 */
#include "core/text.hpp"
#include "discussion/detail/reply_filter.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace talvaro::discussion::reply_filter_tests {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::ReplyChunkFromAgent;
using agent_client::ReplyItem;

// With aggregate initialisation {"TL_SIL"} is a chunk that is not done, and {"", false, true} is
// an error item.
struct In {
    std::string delta;
    bool done = false;
    bool error = false;  // an error item "boom" in place of a chunk
};

// Each output item written as its delta, "|done" on a done chunk, or "error:<message>".
struct Case {
    const char* name;
    std::vector<In> input;
    std::vector<std::string> expected;
};

std::vector<std::string> run(const std::vector<In>& input)
{
    // The deque sits behind a shared pointer because the lambda below captures it by value: it
    // stays alive as long as the stream's callable does, and can be popped although the lambda is
    // not mutable.
    auto queue = std::make_shared<std::deque<In>>(input.begin(), input.end());
    auto inner = agent_client::ReplyStream::from_function([queue]() -> std::optional<ReplyItem> {
        if (queue->empty())
            return std::nullopt;
        // Copied before the pop, since pop_front destroys the element that front refers to.
        In next = queue->front();
        queue->pop_front();
        // Tested first, so the delta and done flag of an error item play no part.
        if (next.error)
            return ReplyItem(std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure, "boom")));
        return ReplyItem(ReplyChunkFromAgent{next.delta, next.done});
    });
    auto filtered = filter_reply(std::move(inner));
    std::vector<std::string> out;
    // Two layers are unpacked here: an empty optional ends the loop, while an item that is present
    // may still carry an error. An error does not stop the draining, so anything the filter sent
    // after it would show up in the result.
    while (auto item = filtered.next()) {
        if (!*item)
            out.push_back("error:" + item->error().message());
        else
            out.push_back((*item)->delta + ((*item)->done ? "|done" : ""));
    }
    return out;
}

// A reply with nothing visible gives no items at all, not even a done chunk; once content has gone
// out, the done mark survives with an empty delta, written "|done". Held text is joined to what
// settles it: "TL_SIL" then "X" comes out as the single chunk "TL_SILX". On an error a held token
// prefix is sent first, held white space is dropped, and the items behind the error are not
// delivered.
const Case kCases[] = {
    {"token alone, done", {{"TL_SILENT_ACK", true}}, {}},
    {"token with spaces and a line break", {{"  TL_SILENT_ACK  \n", false}, {"", true}}, {}},
    {"token split over three chunks", {{"TL_SIL"}, {"ENT_"}, {"ACK", true}}, {}},
    {"token line, then Hello", {{"TL_SILENT_ACK\nHello", true}}, {"Hello|done"}},
    {"Hi, token line, Bye in one chunk", {{"Hi\nTL_SILENT_ACK\nBye", true}}, {"Hi\nBye|done"}},
    {"lower-case token", {{"tl_silent_ack", true}}, {"tl_silent_ack|done"}},
    {"token and a full stop", {{"TL_SILENT_ACK.", true}}, {"TL_SILENT_ACK.|done"}},
    {"token, a space and a word", {{"TL_SILENT_ACK and more", true}}, {"TL_SILENT_ACK and more|done"}},
    {"token inside a longer line",
     {{"Say TL_SILENT_ACK to skip\n", false}, {"", true}},
     {"Say TL_SILENT_ACK to skip\n", "|done"}},
    {"token prefix then X", {{"TL_SIL"}, {"X"}, {"", true}}, {"TL_SILX", "|done"}},
    {"two line breaks then a word", {{"\n\n"}, {"Word"}, {"", true}}, {"\n\nWord", "|done"}},
    {"white space only", {{"  \n\t "}, {" ", true}}, {}},
    {"empty reply", {{"", true}}, {}},
    {"no items at all", {}, {}},
    {"final empty chunk after content", {{"Hello"}, {"", true}}, {"Hello", "|done"}},
    {"ends without a done chunk", {{"TL_SIL"}}, {"TL_SIL"}},
    {"error mid-token", {{"TL_SIL"}, {"", false, true}, {"never"}}, {"TL_SIL", "error:boom"}},
    {"error after white space only", {{"  \n"}, {"", false, true}}, {"error:boom"}},
    {"indentation kept", {{"  indented\n"}, {"    more", true}}, {"  indented\n", "    more|done"}},
    {"indented token line removed, indentation of the next kept",
     {{"   TL_SILENT_ACK\n  code", true}},
     {"  code|done"}},
    {"no-break space around the token", {{"\xC2\xA0TL_SILENT_ACK\xE3\x80\x80\n", true}}, {}},
    {"items after a done chunk are filtered too", {{"A", true}, {"TL_SILENT_ACK", true}}, {"A|done", "|done"}},
    {"a line let through over several chunks, then a token line",
     {{"Hello "}, {"world"}, {"\n"}, {"TL_SILENT_ACK\n"}, {"Bye", true}},
     {"Hello ", "world", "\n", "Bye|done"}},
    {"a chunk that ends a line let through and starts a token line",
     {{"Hi"}, {" there\nTL_SIL"}, {"ENT_ACK\n"}, {"", true}},
     {"Hi", " there\n", "|done"}},
    {"a token line after a chunk that ends a line let through",
     {{"Hi"}, {" there\n"}, {"TL_SILENT_ACK"}, {"", true}},
     {"Hi", " there\n", "|done"}},
};

TEST(ReplyFilter, RemovesSilentAcknowledgementsAndKeepsEverythingElseAsWritten)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.input), c.expected);
    }
}

TEST(ReplyFilter, HoldsTheStartOfALineOnlyWhileItCanStillBeTheToken)
{
    struct PushCase {
        const char* input;
        const char* expected;
    };
    // "TL_SILENT_ACK " stays held because trailing white space still leaves a token line, while
    // "TL_X" can no longer become one and leaves at once. In "a\nTL_" the finished line goes out
    // and only the new line's start is kept. A lone "\n" passes here, although the whole stream
    // holds leading line breaks until a word follows.
    const PushCase cases[] = {
        {"TL_", ""},        {"TL_SILENT_ACK", ""}, {"TL_SILENT_ACK ", ""},  {"TL_X", "TL_X"},   {"  TL_S", ""},
        {"Hello", "Hello"}, {"a\nTL_", "a\n"},     {"TL_SILENT_ACK\n", ""}, {"  x\n", "  x\n"}, {"\n", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // A new filter for each case, because held text carries over from one push to the next.
        ReplyFilter filter;
        EXPECT_EQ(filter.push(c.input), c.expected);
    }
}

TEST(ReplyFilter, TrimsUnicodeWhiteSpace)
{
    EXPECT_EQ(core::trim_unicode_white_space("\xE2\x80\x83 a b\t\xC2\x85"), "a b");
    EXPECT_EQ(core::trim_unicode_white_space(" \xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
    EXPECT_EQ(core::trim_unicode_white_space(""), "");
}

TEST(ReplyFilter, IllFormedBytesAreNeverWhiteSpace)
{
    struct Case {
        std::string_view input;
        std::string_view trimmed;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // written in one piece, the "a" would become part of the escape. Trimming still works next to
    // broken bytes: the plain space before a cut-off sequence goes and the sequence itself stays.
    constexpr Case kCases[] = {
        {"\xFF"
         "a ",
         "\xFF"
         "a"},
        {" \xE2\x80", "\xE2\x80"},
        {"\x85"
         "a\xA0",
         "\x85"
         "a\xA0"},
        {"\xED\xA0\x80 ", "\xED\xA0\x80"},
        {"\xC2\x85\xC2", "\xC2"},
        {"\xC0\xA0"
         "a",
         "\xC0\xA0"
         "a"},  // an overlong space is not a space
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(core::trim_unicode_white_space(c.input), c.trimmed);
    }
}

}  // namespace
}  // namespace talvaro::discussion::reply_filter_tests
