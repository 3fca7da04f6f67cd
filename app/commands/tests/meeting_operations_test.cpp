/*
 * Checks how activities of one meeting admit or exclude each other. A successful begin returns a
 * guard, the activity counts as running for as long as that guard lives, and the registry is asked
 * after each change how many are left. The table covers which mixes of shared and exclusive
 * activities are accepted; the other tests cover what releasing, moving and outliving the registry
 * do to a guard.
 */
#include "commands/meeting_operations.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvaro::commands::meeting_operations_tests {
namespace {

struct Begin {
    std::string_view meeting;
    bool exclusive;
    bool accepted;
};

struct Case {
    std::string_view name;
    std::vector<Begin> begins;  // every accepted guard is held until the case ends
};

const Case kCases[] = {
    {"shared activities run side by side", {{"m1", false, true}, {"m1", false, true}, {"m1", false, true}}},
    {"an exclusive activity is refused while a shared one runs", {{"m1", false, true}, {"m1", true, false}}},
    {"nothing starts while the exclusive activity runs",
     {{"m1", true, true}, {"m1", false, false}, {"m1", true, false}}},
    {"meetings never affect each other", {{"m1", true, true}, {"m2", false, true}, {"m3", true, true}}},
    {"a refusal leaves the running activity in place", {{"m1", false, true}, {"m1", true, false}, {"m1", false, true}}},
};

TEST(MeetingOperations, AcceptsAndRefusesByTheKindsOfActivity)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto operations = std::make_shared<MeetingOperations>();
        std::vector<MeetingOperationGuard> guards;
        for (const auto& begin : c.begins) {
            auto guard = operations->begin(begin.meeting, begin.exclusive);
            EXPECT_EQ(guard.has_value(), begin.accepted) << begin.meeting;
            // Kept until the end of the case, since dropping a guard here would end its activity
            // and change the answer to the next begin.
            if (guard)
                guards.push_back(std::move(*guard));
            else
                EXPECT_EQ(guard.error().display(), "Wait until the current activity finishes.");
        }
        // Counts the held guards per meeting, so a refused begin must not have raised the number.
        // With shared, refused exclusive, shared on m1, two guards are held and running has to be
        // 2.
        for (const auto& begin : c.begins) {
            std::size_t accepted = 0;
            for (const auto& guard : guards)
                accepted += guard.meeting_id() == begin.meeting ? 1 : 0;
            EXPECT_EQ(operations->running(begin.meeting), accepted);
        }
        guards.clear();
        for (const auto& begin : c.begins)
            EXPECT_EQ(operations->running(begin.meeting), 0u);
    }
}

TEST(MeetingOperations, DroppingTheLastSharedGuardLetsAnExclusiveOneIn)
{
    auto operations = std::make_shared<MeetingOperations>();
    auto first = operations->begin("m1", false);
    auto second = operations->begin("m1", false);
    ASSERT_TRUE(first && second);
    // Assigning an error destroys the guard inside. One of two shared activities is left, which is
    // still enough to refuse the exclusive one.
    first = std::unexpected(MeetingActivityError::activity_running());
    EXPECT_FALSE(operations->begin("m1", true).has_value());
    auto moved = std::move(*second);
    second = std::unexpected(MeetingActivityError::activity_running());  // a moved-from guard ends nothing
    EXPECT_EQ(operations->running("m1"), 1u);
    {
        [[maybe_unused]] auto ended = std::move(moved);
    }
    EXPECT_EQ(operations->running("m1"), 0u);
    EXPECT_TRUE(operations->begin("m1", true).has_value());
}

TEST(MeetingOperations, AGuardKeepsTheRegistryAlive)
{
    auto operations = std::make_shared<MeetingOperations>();
    auto guard = operations->begin("m1", true);
    ASSERT_TRUE(guard);
    std::weak_ptr<MeetingOperations> registry = operations;
    // From here the guard is the sole owner of the registry, so ending the guard also destroys the
    // registry.
    operations.reset();
    EXPECT_FALSE(registry.expired());
    guard = std::unexpected(MeetingActivityError::activity_running());
    EXPECT_TRUE(registry.expired());
}

}  // namespace
}  // namespace talvaro::commands::meeting_operations_tests
