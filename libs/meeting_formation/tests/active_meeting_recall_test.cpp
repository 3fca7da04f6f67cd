/*
 * Pins down how a meeting's recall is kept: slots are reserved in speaking order, filled or
 * dropped later, and trimmed by count and by size. Most cases drive ActiveMeetingRecallStore
 * directly, where entries lists the completed slots and slot_count also counts the reserved ones.
 * The last case, and part of the first, go through ActiveMeetingRecall, the handle that wraps the
 * same operations. The limits are written out as numbers, so changing one in the code means
 * changing it here too.
 */
#include "meeting_formation/active_meeting_recall.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace talvaro::meeting_formation {
namespace {

using domain::MeetingRecallEntry;

// An entry without a member's name stands for the host.
MeetingRecallEntry host(std::string text)
{
    return {std::move(text), std::nullopt};
}

TEST(ActiveMeetingRecallStore, TextsAreCappedAtTheirLimit)
{
    // Compared as text: a cut text with its marker has the same length.
    const std::string longest(262'144, 'a');
    EXPECT_EQ(cap_recall_text(longest), longest);
    // One byte too long: the marker takes 27 bytes, two line breaks and 25 characters, so 262,144
    // - 27 = 262,117 bytes of the text remain.
    const auto cut = cap_recall_text(std::string(262'145, 'a'));
    EXPECT_EQ(cut.size(), 262'144u);
    EXPECT_EQ(cut, std::string(262'117, 'a') + "\n\n[Later content truncated]");

    // A two-byte character spanning byte 262,117 is cut away whole.
    std::string spanning(262'116, 'a');
    // These two bytes sit at offsets 262,116 and 262,117, so a cut after 262,117 bytes would keep
    // half a character. Dropping it whole leaves 262,116 + 27 = 262,143 bytes, one below the
    // limit.
    spanning += "\xC3\xA9";
    spanning += std::string(100, 'b');
    const auto shorter = cap_recall_text(spanning);
    EXPECT_EQ(shorter, std::string(262'116, 'a') + "\n\n[Later content truncated]");
    EXPECT_LT(shorter.size(), 262'144u);

    ActiveMeetingRecallStore store;
    store.push("m", host(std::string(262'145, 'x')));
    EXPECT_EQ(store.entries("m").at(0).text.size(), 262'144u);
    ActiveMeetingRecall recall;
    recall.record_host("m", longest);
    const auto reply = recall.reserve_member("m");
    recall.complete_member("m", reply, "Ada", longest);
    // A text of exactly the limit is stored unmarked for both the host and a member. The entry has
    // the text first and the name second, the reverse of complete_member's arguments.
    EXPECT_EQ(recall.entries("m"), (std::vector<MeetingRecallEntry>{host(longest), {longest, "Ada"}}));
}

TEST(ActiveMeetingRecallStore, SequencesStartAtOneAreSharedByMeetingsAndWrapToOne)
{
    ActiveMeetingRecallStore store;
    EXPECT_EQ(store.push("a", host("1")), 1u);
    EXPECT_EQ(store.push("b", host("2")), 2u);
    EXPECT_EQ(store.push("a", host("3")), 3u);
    // Sets the last number given out, so the next push takes the maximum and the one after it
    // wraps to 1, skipping 0.
    store.set_last_sequence(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(store.push("a", std::nullopt), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(store.push("a", std::nullopt), 1u);
}

TEST(ActiveMeetingRecallStore, AReplyKeepsTheSlotItReserved)
{
    ActiveMeetingRecallStore store;
    const auto reply = store.push("m", std::nullopt);
    store.push("m", host("Host speaks"));
    // The reserved slot is held back from entries until it is completed, then appears ahead of the
    // host's later words.
    EXPECT_EQ(store.entries("m"), (std::vector{host("Host speaks")}));
    store.complete("m", reply, {"Answer", "Ada"});
    EXPECT_EQ(store.entries("m"), (std::vector<MeetingRecallEntry>{{"Answer", "Ada"}, host("Host speaks")}));
}

TEST(ActiveMeetingRecallStore, CompletingADiscardedOrUnknownSlotChangesNothing)
{
    ActiveMeetingRecallStore store;
    const auto reply = store.push("m", std::nullopt);
    store.push("m", host("kept"));
    store.discard("m", reply);
    // A reply that arrives after its slot was discarded must not bring the slot back.
    store.complete("m", reply, {"late", "Ada"});
    // Sequence 1 was given out in this store, but for "m"; a slot is found by meeting and number
    // together, so "other" gains nothing.
    store.complete("other", 1, {"late", "Ada"});
    store.discard("other", 1);
    EXPECT_EQ(store.entries("m"), (std::vector{host("kept")}));
    EXPECT_TRUE(store.entries("other").empty());
    store.clear("m");
    store.clear("never");
    EXPECT_TRUE(store.entries("m").empty());
}

TEST(ActiveMeetingRecallStore, TheSlotAboveTheLimitDropsTheOldestCompletedEntry)
{
    ActiveMeetingRecallStore store;
    const auto reserved = store.push("m", std::nullopt);
    // The reserved slot and these 4,095 make exactly 4,096, so nothing is dropped yet.
    for (int i = 0; i < 4'095; ++i)
        store.push("m", host(std::to_string(i)));
    EXPECT_EQ(store.slot_count("m"), 4'096u);
    store.push("m", host("last"));
    EXPECT_EQ(store.slot_count("m"), 4'096u);
    const auto entries = store.entries("m");
    // The oldest slot is the reserved one, which is passed over; the entry dropped is "0", the
    // oldest completed.
    EXPECT_EQ(entries.front().text, "1");
    EXPECT_EQ(entries.back().text, "last");
    // The reserved slot stayed and can still be completed.
    store.complete("m", reserved, {"reply", "Ada"});
    EXPECT_EQ(store.entries("m").front(), (MeetingRecallEntry{"reply", "Ada"}));
}

TEST(ActiveMeetingRecallStore, OnlyReservedSlotsAreKeptEvenAboveTheLimit)
{
    ActiveMeetingRecallStore store;
    for (int i = 0; i < 4'100; ++i)
        store.push("m", std::nullopt);
    // With no completed entry to drop, the count goes four above the limit, so a pending reply
    // does not lose its place.
    EXPECT_EQ(store.slot_count("m"), 4'100u);
    EXPECT_TRUE(store.entries("m").empty());
}

TEST(ActiveMeetingRecallStore, CompletedTextIsKeptWithinItsByteLimit)
{
    ActiveMeetingRecallStore store;
    const std::string quarter(262'144, 'q');
    for (int i = 0; i < 4; ++i)
        store.push("m", host(quarter));  // exactly 1,048,576 bytes: all kept
    EXPECT_EQ(store.entries("m").size(), 4u);
    // One byte above the limit drops a whole entry, not one byte: three quarters and "x" remain,
    // 786,433 bytes in four entries.
    store.push("m", host("x"));
    const auto entries = store.entries("m");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back().text, "x");
}

TEST(ActiveMeetingRecall, TheSharedHandleRecordsHostAndMemberEntries)
{
    ActiveMeetingRecall recall;
    const auto slot = recall.reserve_member("m");
    recall.record_host("m", "Hello");
    // The handle takes the entry first and the meeting second, the other way round from the
    // store's push.
    recall.push(MeetingRecallEntry{"Pushed", "Grace"}, "m");
    recall.complete_member("m", slot, "Ada", "Hi");
    const auto dropped = recall.reserve_member("m");
    recall.discard_member("m", dropped);
    // "Hi" was completed last but stands first, as its slot was reserved before the host spoke;
    // the discarded slot leaves no trace.
    EXPECT_EQ(recall.entries("m"),
              (std::vector<MeetingRecallEntry>{{"Hi", "Ada"}, host("Hello"), {"Pushed", "Grace"}}));
    recall.clear("m");
    EXPECT_TRUE(recall.entries("m").empty());
}

}  // namespace
}  // namespace talvaro::meeting_formation
