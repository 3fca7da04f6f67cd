#pragma once

// Tells the members who has the floor. Their responses are read to the end and thrown away;
// nothing is reported.

#include "discussion/delivery_context.hpp"
#include "discussion/detail/fan_out.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <memory>
#include <stop_token>
#include <variant>
#include <vector>

namespace talvaro::discussion::broadcast {

using FloorNotices = detail::FanOut<std::monostate>;

// Starts one notice per other member at once; its results end once every notice has been taken
// and its response consumed. Dropping it stops the notices still pending without waiting.
FloorNotices notify_floor(const DeliveryContext& context, const domain::Meeting& meeting,
                          const domain::MeetingMember& holder, std::vector<domain::MeetingMember> others,
                          std::shared_ptr<DiscussionService> service);

// One member's notice; no diagnostics. A stop abandons it at once, also while its response runs.
void send_notification(const domain::Meeting& meeting, const domain::MeetingMember& holder,
                       const domain::MeetingMember& member, DiscussionService& service, std::stop_token token = {});

}  // namespace talvaro::discussion::broadcast
