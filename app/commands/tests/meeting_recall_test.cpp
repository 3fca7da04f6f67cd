/*
 * Feeds streamed message chunks to a collector and checks the entries that end up in the meeting's
 * recall. A member's first visible chunk reserves a place, later chunks add text to it, and the
 * chunk marked done completes or discards it. The table covers blank replies, the length limit and
 * the order of replies; the last test mixes in a host message while a reply is pending.
 */
#include "commands/meeting_recall.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace talvaro::commands::meeting_recall_tests {
namespace {

using discussion::MessageChunkPayload;
using domain::MeetingRecallEntry;

// Each chunk carries the same response id, r1, so the cases depend on the member and the done flag
// to separate replies. Member "a" is Ada and any other id is Bob.
MessageChunkPayload chunk(std::string member, std::string delta, bool done = false,
                          std::optional<discussion::MessageDeliveryStatus> delivery = std::nullopt)
{
    MessageChunkPayload payload;
    payload.response_id = "r1";
    payload.delivery = delivery;
    payload.meeting_id = "m1";
    payload.member_id = member;
    payload.member_name = member == "a" ? "Ada" : "Bob";
    payload.delta = std::move(delta);
    payload.done = done;
    return payload;
}

// The longest text kept whole. Together with the 27 bytes of kMarker it makes 262,144 bytes, which
// is 256 KiB.
const std::string kFull(262'117, 'x');
const std::string kMarker = "\n\n[Later content truncated]";

struct Case {
    std::string_view name;
    std::vector<MessageChunkPayload> chunks;
    std::vector<MeetingRecallEntry> entries;
};

const std::vector<Case>& cases()
{
    using discussion::MessageDeliveryStatus;
    // In the cut case, 262,116 bytes plus the two-byte é come to 262,118, one over the limit.
    // Cutting at 262,117 would split the é, so the text ends before it and the marker follows.
    static const std::vector<Case> all = {
        {"a reply is completed under the member's name",
         {chunk("a", "Hello"), chunk("a", " there"), chunk("a", "", true)},
         {{"Hello there", "Ada"}}},
        {"a blank reply is discarded", {chunk("a", "  "), chunk("a", "\n"), chunk("a", "", true)}, {}},
        {"Unicode white space counts as blank", {chunk("a", "\u00a0\u3000", true)}, {}},
        {"a first chunk that is done reserves and completes", {chunk("a", "Done.", true)}, {{"Done.", "Ada"}}},
        {"delivery notices create no slot",
         {chunk("a", "", false, MessageDeliveryStatus::Queued),
          chunk("a", "", false, MessageDeliveryStatus::Delivering),
          chunk("b", "", true, MessageDeliveryStatus::Queued)},
         {}},
        {"the text at the limit keeps no marker", {chunk("a", kFull), chunk("a", "", true)}, {{kFull, "Ada"}}},
        {"one byte over the limit adds the marker",
         {chunk("a", kFull), chunk("a", "y"), chunk("a", "more"), chunk("a", "", true)},
         {{kFull + kMarker, "Ada"}}},
        {"a cut inside a character falls before it",
         {chunk("a", std::string(262'116, 'x')), chunk("a", "\u00e9!"), chunk("a", "", true)},
         {{std::string(262'116, 'x') + kMarker, "Ada"}}},
        {"slots keep the order of the first chunks",
         {chunk("a", "first"), chunk("b", "second"), chunk("b", "", true), chunk("a", "", true)},
         {{"first", "Ada"}, {"second", "Bob"}}},
        {"a member's second reply gets its own slot",
         {chunk("a", "one", true), chunk("b", "two"), chunk("a", "three", true), chunk("b", "", true)},
         {{"one", "Ada"}, {"two", "Bob"}, {"three", "Ada"}}},
        {"a reply never done leaves no entry", {chunk("a", "cut off"), chunk("b", "kept", true)}, {{"kept", "Bob"}}},
    };
    return all;
}

TEST(MeetingRecallCollector, AssemblesEachVisibleReplyIntoOneRecallEntry)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto recall = std::make_shared<meeting_formation::ActiveMeetingRecall>();
        {
            // The collector is destroyed before the entries are read, so completed entries must
            // not depend on it, and a reply still pending at that point leaves nothing behind.
            MeetingRecallCollector collector("m1", recall);
            for (const auto& payload : c.chunks)
                collector.record(payload);
        }
        const auto entries = recall->entries("m1");
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].speaker, c.entries[i].speaker);
            EXPECT_EQ(entries[i].text.size(), c.entries[i].text.size());
            // Compared as a bool so that a mismatch does not print both texts, which can exceed
            // 262,000 bytes.
            EXPECT_TRUE(entries[i].text == c.entries[i].text);
        }
    }
}

TEST(MeetingRecallCollector, APendingReplyHoldsItsPlaceUntilItIsDone)
{
    auto recall = std::make_shared<meeting_formation::ActiveMeetingRecall>();
    MeetingRecallCollector collector("m1", recall);
    collector.record(chunk("a", "slow"));
    // Recorded between the two chunks of Ada's reply. The reply completes later but reserved its
    // place earlier, so it still comes first.
    recall->record_host("m1", "Next question");
    collector.record(chunk("a", " answer", true));
    const auto entries = recall->entries("m1");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "slow answer");
    EXPECT_EQ(entries[1].text, "Next question");
}

}  // namespace
}  // namespace talvaro::commands::meeting_recall_tests
