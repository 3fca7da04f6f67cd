/*
 * Builds a floor notice for each listed member and runs the notices as jobs of a fan-out. A job
 * sends its prompt and then drains the response, so its result carries no data and marks only that
 * the response is over.
 */
#include "discussion/broadcast/detail/floor.hpp"

#include "discussion/broadcast/detail/drain_reply.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <tuple>

namespace talvaro::discussion::broadcast {

void send_notification(const domain::Meeting& meeting, const domain::MeetingMember& holder,
                       const domain::MeetingMember& member, DiscussionService& service, std::stop_token token)
{
    auto prompt = domain::build_discussion_message(meeting, domain::PromptType::FloorAssignment, "Host", holder.name(),
                                                   "", &member);
    // A notice that fails is not reported to anybody.
    core::discard(drain_operation(service.send_message_operation(member, std::move(prompt), token), token));
}

FloorNotices notify_floor(const DeliveryContext& context, const domain::Meeting& meeting,
                          const domain::MeetingMember& holder, std::vector<domain::MeetingMember> others,
                          std::shared_ptr<DiscussionService> service)
{
    // Read before the move below empties `others`; afterwards the size would be 0 and no notice
    // would go out.
    const auto count = others.size();
    // The jobs can outlive the caller's references, so they share one immutable copy, which lives
    // until the last job lets go of it.
    auto shared =
        std::make_shared<const std::tuple<domain::Meeting, domain::MeetingMember, std::vector<domain::MeetingMember>>>(
            meeting, holder, std::move(others));
    return FloorNotices(*context.tasks, "disc-floor", count,
                        [shared, service](std::size_t index, std::stop_token stop) {
                            const auto& [snapshot, floor_holder, members] = *shared;
                            send_notification(snapshot, floor_holder, members[index], *service, std::move(stop));
                            return std::monostate{};
                        });
}

}  // namespace talvaro::discussion::broadcast
