#include "application_update/schedule.hpp"

#include "application_update/detail/tick_grid.hpp"
#include "application_update/service/update_service.hpp"
#include "core/timer.hpp"

namespace talvaro::application_update {

void start_checks(std::shared_ptr<UpdateService> service, bool restored, std::stop_token stop,
                  ScheduleSettings settings)
{
    using Clock = core::SteadyClock;
    const auto period = settings.period;
    auto next = Clock::now();
    // A restored update is not checked again at once: the first tick passes unused.
    if (restored)
        next += period;
    for (;;) {
        if (!core::sleep_until(next, stop))
            return;
        // Its own answer is published and logged by the check; a refusal loses this tick.
        core::discard(service->check_for_updates());
        next = detail::next_tick(next, period, Clock::now());
    }
}

}  // namespace talvaro::application_update
