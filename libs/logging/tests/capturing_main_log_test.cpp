/*
 * Checks that the capturing log records lines in order, finds them by message and waits for them
 * across threads or until a timeout.
 */
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace talvaro::logging {
namespace {

using namespace std::chrono_literals;

TEST(CapturingMainLog, RecordsLevelMessageAndMeta)
{
    CapturingMainLog log;
    log.info("a", {{"k", 1}});
    log.warn("b");
    log.info("a", {{"k", 2}});

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].level, LogLevel::Warn);
    EXPECT_EQ(entries[1].meta, nlohmann::json::object());
    EXPECT_EQ(log.count("a"), 2u);
    // Two entries share the message "a": find gives the first, with k 1, while index 1 of the
    // filtered list is the second, with k 2.
    EXPECT_EQ(log.find("a")->meta, (nlohmann::json{{"k", 1}}));
    EXPECT_EQ(log.entries_with_message("a")[1].meta, (nlohmann::json{{"k", 2}}));
    EXPECT_FALSE(log.contains("c"));

    log.clear();
    EXPECT_TRUE(log.entries().empty());
}

TEST(CapturingMainLog, WaitsForAnEntryLoggedByAnotherThread)
{
    CapturingMainLog log;
    // Declared after the log, so the thread is joined before the log it writes to is destroyed.
    std::jthread writer([&log] {
        std::this_thread::sleep_for(20ms);
        log.error("late", {{"n", 7}});
    });
    const auto entry = log.wait_for("late", test_support::kMustHappen);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->meta.at("n"), 7);
}

TEST(CapturingMainLog, WaitTimesOutWhenNothingMatches)
{
    CapturingMainLog log;
    log.info("other");
    EXPECT_FALSE(log.wait_for("missing", 20ms).has_value());
    // The entry is already there, so this returns without using up the 20 ms.
    EXPECT_TRUE(log.wait_for_if([](const CapturedLogEntry& e) { return e.level == LogLevel::Info; }, 20ms));
}

}  // namespace
}  // namespace talvaro::logging
