/*
 * Renders remembered utterances as one Markdown block between a start and an end heading. Each
 * entry becomes a numbered heading with the escaped speaker name, followed by its text as a block
 * quote, so headings inside an utterance stay within its quote.
 */
#include "domain/meeting/meeting_recall_markdown.hpp"

namespace talvaro::domain {

namespace {

constexpr std::string_view kMarkdownSpecials = "\\`*_{}[]()<>#+.!|-";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    // Continues after each match in the source, so replaced text is not searched again.
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out += text.substr(0, at);
        out += to;
        text.remove_prefix(at + from.size());
    }
    out += text;
    return out;
}

std::string speaker_heading_text(const MeetingRecallEntry& entry)
{
    const std::string_view speaker = entry.speaker ? std::string_view(*entry.speaker) : std::string_view("Host");
    // A lone carriage return stays; only line ends become spaces.
    return escape_markdown(replace_all(replace_all(speaker, "\r\n", " "), "\n", " "));
}

std::string quoted_text(std::string_view text)
{
    // "\r\n" has to go first; replacing "\r" first would turn each pair into two line ends and add
    // an empty quoted line.
    const std::string lines = replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
    std::string out;
    std::string_view rest = lines;
    // Runs once more than there are line ends, so "a\n\nb" gives "> a", ">" and "> b", and an
    // empty text still gives a single ">".
    while (true) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        out += line.empty() ? std::string(">") : "> " + std::string(line);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::string entry_markdown(const MeetingRecallEntry& entry, std::size_t position)
{
    return "### " + std::to_string(position) + ". " + speaker_heading_text(entry) + "\n\n" + quoted_text(entry.text) +
        "\n";
}

}  // namespace

std::string escape_markdown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Bytes of multi-byte characters are never ASCII, so they pass unchanged.
        if (kMarkdownSpecials.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string meeting_recall_markdown(std::span<const MeetingRecallEntry> entries)
{
    // No entries means no headings either, so a caller can test the result for emptiness.
    if (entries.empty())
        return {};
    std::string out = "## Previous meeting transcript (read-only context)\n"
                      "\n"
                      "Messages are in chronological order. Recall what was discussed and who said\n"
                      "it. Do not reply to individual entries.\n"
                      "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += entry_markdown(entries[i], i + 1);
        out += '\n';
    }
    out += "## End previous meeting transcript";
    return out;
}

}  // namespace talvaro::domain
