#pragma once

// The schedule's fixed grid of ticks: whole periods counted from the first tick.

#include <chrono>

namespace talvaro::application_update::detail {

// The tick after `due` once `now` is reached: the next one on the grid, so that ticks missed
// while the schedule could not run are skipped instead of delivered in a burst.
template <class TimePoint, class Duration>
TimePoint next_tick(TimePoint due, Duration period, TimePoint now)
{
    due += period;
    if (due < now)
        due = now + (period - (now - due) % period);
    return due;
}

}  // namespace talvaro::application_update::detail
