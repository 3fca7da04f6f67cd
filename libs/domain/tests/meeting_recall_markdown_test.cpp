/*
 * Pins the Markdown that meeting_recall_markdown makes from earlier meeting entries. Each entry
 * becomes a numbered heading with its speaker, followed by its text as a block quote, and the
 * whole list stands between a fixed head and a fixed end line. An entry without a speaker is
 * headed Host. Text and speaker follow different rules for line breaks and Markdown characters, so
 * each has its own case table.
 */
#include "domain/meeting/meeting_recall_markdown.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvaro::domain::recall_test {

constexpr std::string_view kHead = "## Previous meeting transcript (read-only context)\n"
                                   "\n"
                                   "Messages are in chronological order. Recall what was discussed and who said\n"
                                   "it. Do not reply to individual entries.\n"
                                   "\n";
// The end line has no line feed after it, so the result does not end in one either.
constexpr std::string_view kEnd = "## End previous meeting transcript";

std::string recall(std::vector<MeetingRecallEntry> entries)
{
    return meeting_recall_markdown(entries);
}

std::string single(std::string text, std::optional<std::string> speaker = std::nullopt)
{
    return recall({{std::move(text), std::move(speaker)}});
}

// The items must bring their own closing blank line, since nothing is put between them and the end
// line.
std::string framed(std::string_view items)
{
    return std::string(kHead) + std::string(items) + std::string(kEnd);
}

TEST(MeetingRecallMarkdown, MatchesTheTwoEntryExample)
{
    EXPECT_EQ(recall({{"Hello", std::nullopt}, {"Yes\n\nNo", "Dr. A-1"}}),
              "## Previous meeting transcript (read-only context)\n"
              "\n"
              "Messages are in chronological order. Recall what was discussed and who said\n"
              "it. Do not reply to individual entries.\n"
              "\n"
              "### 1. Host\n"
              "\n"
              "> Hello\n"
              "\n"
              "### 2. Dr\\. A\\-1\n"
              "\n"
              "> Yes\n"
              ">\n"
              "> No\n"
              "\n"
              "## End previous meeting transcript");
}

TEST(MeetingRecallMarkdown, NoEntriesGiveTheEmptyText)
{
    // Without entries the frame is left out too; the result is empty, not a head followed by an
    // end line.
    EXPECT_EQ(recall({}), "");
}

struct TextCase {
    std::string_view text;
    std::string_view quoted;
};

// Empty text still gives one quote line, and a final line feed opens another empty one. CRLF and a
// lone CR each count as one break, so "a\r\n\r\nb" gives three lines. Empty lines are a bare ">"
// with no space after it. Markdown in the text stays unescaped.
const TextCase kTextCases[] = {
    {"", ">"},
    {"end\n", "> end\n>"},
    {"a\r\nb", "> a\n> b"},
    {"a\rb", "> a\n> b"},
    {"a\r\n\r\nb", "> a\n>\n> b"},
    {"# not a heading *x*", "> # not a heading *x*"},
};

TEST(MeetingRecallMarkdown, TextIsQuotedLineByLine)
{
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(single(std::string(c.text)), framed("### 1. Host\n\n" + std::string(c.quoted) + "\n\n"));
    }
}

struct SpeakerCase {
    std::string_view speaker;
    std::string_view heading;
};

// Unlike the text, a speaker has its Markdown characters escaped with a backslash; "=" and "~" are
// not among them. A line feed or CRLF becomes one space, which keeps the heading on one line
// feed's worth of text, while a lone CR and non-ASCII bytes pass through unchanged.
const SpeakerCase kSpeakerCases[] = {
    {"a_b", "a\\_b"},
    {"Ada\nLovelace", "Ada Lovelace"},
    {"Ada\r\nLovelace", "Ada Lovelace"},
    {"Ada\rB", "Ada\rB"},
    {"\xe5\xbc\xa0\xe4\xbc\x9f", "\xe5\xbc\xa0\xe4\xbc\x9f"},
    {"\\`*_{}[]()<>#+.!|-", "\\\\\\`\\*\\_\\{\\}\\[\\]\\(\\)\\<\\>\\#\\+\\.\\!\\|\\-"},
    {"a=b~c", "a=b~c"},
};

TEST(MeetingRecallMarkdown, SpeakerIsOneEscapedHeadingLine)
{
    for (const auto& c : kSpeakerCases) {
        SCOPED_TRACE(c.speaker);
        EXPECT_EQ(single("x", std::string(c.speaker)), framed("### 1. " + std::string(c.heading) + "\n\n> x\n\n"));
    }
}

TEST(MeetingRecallMarkdown, PositionsCountInGivenOrder)
{
    std::vector<MeetingRecallEntry> entries;
    // Twelve entries take the numbering to two digits. Headings count from 1, so the entry with
    // text "11" stands under number 12.
    for (int i = 0; i < 12; ++i)
        entries.push_back({std::to_string(i), std::nullopt});
    const auto text = meeting_recall_markdown(entries);
    EXPECT_NE(text.find("### 12. Host\n\n> 11\n\n## End"), std::string::npos);
    EXPECT_NE(text.find("### 1. Host\n\n> 0\n\n### 2. Host"), std::string::npos);
}

}  // namespace talvaro::domain::recall_test
