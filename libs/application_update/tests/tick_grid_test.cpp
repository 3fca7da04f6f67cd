#include "application_update/detail/tick_grid.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace talvaro::application_update {
namespace {

using Seconds = std::chrono::seconds;
using Point = std::chrono::time_point<std::chrono::steady_clock, Seconds>;

struct TickCase {
    long due;
    long now;
    long next;
};

// Period 10 s, first tick at 0.
constexpr TickCase kTickCases[] = {
    {0, 0, 10},  // a quick check: the next period
    {0, 3, 10},  // a check shorter than the period
    {0, 9, 10},  // a check just short of the period
    {0, 10, 10},  // ended exactly on a tick: that tick is still due
    {0, 14, 20},  // one tick missed, not made up
    {0, 35, 40},  // several missed: the next on the grid, no burst
    {20, 21, 30},  // a later tick
};

TEST(TickGrid, NextTickIsTheNextOnTheGridOfWholePeriods)
{
    for (const auto& c : kTickCases) {
        SCOPED_TRACE(std::to_string(c.due) + " at " + std::to_string(c.now));
        EXPECT_EQ(detail::next_tick(Point(Seconds(c.due)), Seconds(10), Point(Seconds(c.now))), Point(Seconds(c.next)));
    }
}

}  // namespace
}  // namespace talvaro::application_update
