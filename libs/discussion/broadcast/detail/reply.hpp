#pragma once

// One member's answer passed to the other members of the meeting. Their responses are read to the
// end and thrown away; only failures come back.

#include "discussion/delivery_context.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::discussion::broadcast {

// Every member but the source and the failed ones, all at once, each in its own line; one error per
// failed recipient, in recipient order, each carrying the recipient's id. Logs
// "discussion:broadcast:start" and "discussion:broadcast:end" around each delivery. A stop returns
// at once with nothing: the pending sends are dropped without being waited for.
std::vector<DiscussionError> broadcast_reply(const DeliveryContext& context, const domain::Meeting& meeting,
                                             const domain::MeetingMember& source, const std::string& text,
                                             const std::vector<domain::MeetingMember>& members,
                                             const std::set<std::string>& failed_members,
                                             std::shared_ptr<DiscussionService> service, std::stop_token token = {});

}  // namespace talvaro::discussion::broadcast
