#pragma once

#include "discussion/activity/activity_scope.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/discussion_delivery.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting_cache.hpp"

#include <memory>

namespace talvaro::discussion {

class DefaultDiscussionRouter final : public DiscussionRouter {
public:
    // The cache is only read, one copy of a meeting at a time. Helper tasks of the streams run on
    // the context's runner.
    DefaultDiscussionRouter(std::shared_ptr<DiscussionService> service, std::shared_ptr<domain::MeetingCache> meetings,
                            DeliveryContext context);

    RouterReplyStream send_message(domain::MeetingMember member, std::string message) override;
    RouterReplyStream message_to_all(std::string_view meeting_id, std::string message) override;
    RouterReplyStream floor_assignment(std::string_view meeting_id, const domain::MeetingMember& member) override;
    RouterActivityDelivery send_message_with_activity(domain::MeetingMember member, std::string message,
                                                      std::string response_id) override;
    RouterActivityDelivery message_to_all_with_activity(std::string_view meeting_id, std::string message,
                                                        std::string response_id) override;
    core::Result<void, DiscussionError> interrupt(const domain::MeetingMember& member) override;
    std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) override;

    // A copy of the router whose deliveries report into a new scope announcing `count` of them,
    // and that scope's activity stream.
    std::pair<DefaultDiscussionRouter, ActivityStreamReceiver> activity_scope(std::string response_id,
                                                                              std::size_t count) const;

private:
    std::shared_ptr<DiscussionService> service_;
    std::shared_ptr<domain::MeetingCache> meetings_;
    DeliveryContext context_;
};

}  // namespace talvaro::discussion
