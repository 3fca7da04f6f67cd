/*
 * Turns requests about a meeting or a member into reply streams. Meetings are looked up in the
 * cache at the moment of the call, and the resulting copy, or nullopt, is handed to a round or
 * floor object that produces the items as the stream is read. The variants with activity first
 * make a scoped copy of the router whose service reports into an activity stream, build the same
 * kind of source on that copy, and let a delivery task read it.
 */
#include "discussion/default_discussion_router.hpp"

#include "discussion/activity/detail/activity_discussion_service.hpp"
#include "discussion/detail/discussion_reply_service.hpp"
#include "discussion/detail/floor.hpp"
#include "discussion/detail/meeting_checks.hpp"
#include "discussion/detail/round.hpp"

#include <iterator>

namespace talvaro::discussion {

namespace {

// A round read by its consumer: a batch is what the round has already taken from its members.
RouterReplyStream stream_of(std::unique_ptr<detail::Round> round)
{
    // Both reads pass an empty stop token, so a consumer ends the round by dropping the stream,
    // which owns it, and not by a stop request.
    struct RoundSource final : RouterReplyStream::Source {
        explicit RoundSource(std::unique_ptr<detail::Round> r) : round(std::move(r)) {}
        std::optional<RouterReplyItem> next() override { return round->next({}); }
        bool next_batch(std::vector<RouterReplyItem>& out) override { return round->next_batch(out, {}); }
        std::unique_ptr<detail::Round> round;
    };
    return RouterReplyStream(std::make_unique<RoundSource>(std::move(round)));
}

RouterReplyStream stream_of(std::unique_ptr<detail::Floor> state)
{
    // The lambda owns the floor state, which therefore lives exactly as long as the stream's
    // function.
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next(); });
}

}  // namespace

DefaultDiscussionRouter::DefaultDiscussionRouter(std::shared_ptr<DiscussionService> service,
                                                 std::shared_ptr<domain::MeetingCache> meetings,
                                                 DeliveryContext context)
    : service_(std::move(service)), meetings_(std::move(meetings)), context_(std::move(context))
{
}

RouterReplyStream DefaultDiscussionRouter::send_message(domain::MeetingMember member, std::string message)
{
    return discussion_reply_service::member_reply(service_, std::move(member), std::move(message));
}

RouterReplyStream DefaultDiscussionRouter::message_to_all(std::string_view meeting_id, std::string message)
{
    return stream_of(std::make_unique<detail::Round>(service_, context_, get_meeting(meeting_id), std::move(message)));
}

RouterReplyStream DefaultDiscussionRouter::floor_assignment(std::string_view meeting_id,
                                                            const domain::MeetingMember& member)
{
    return stream_of(std::make_unique<detail::Floor>(service_, context_, get_meeting(meeting_id), member.id));
}

std::pair<DefaultDiscussionRouter, ActivityStreamReceiver>
DefaultDiscussionRouter::activity_scope(std::string response_id, std::size_t count) const
{
    // The copy shares cache and context with this router and differs in its service, a decorator
    // around the original one. Deliveries made through this router itself stay outside the scope.
    auto [scope, activity] = ActivityScope::create(count);
    auto scoped = *this;
    scoped.service_ =
        std::make_shared<ActivityDiscussionService>(std::move(response_id), std::move(scope), service_, context_.tasks);
    return {std::move(scoped), std::move(activity)};
}

RouterActivityDelivery DefaultDiscussionRouter::send_message_with_activity(domain::MeetingMember member,
                                                                           std::string message, std::string response_id)
{
    auto [scoped, activity] = activity_scope(std::move(response_id), 1);
    // Read by the delivery task itself, so that dropping both streams stops it at once.
    auto reply = discussion_reply_service::member_reply_source(scoped.service_, std::move(member), std::move(message));
    return discussion_delivery::start(context_, std::move(reply), std::move(activity));
}

RouterActivityDelivery DefaultDiscussionRouter::message_to_all_with_activity(std::string_view meeting_id,
                                                                             std::string message,
                                                                             std::string response_id)
{
    auto meeting = get_meeting(meeting_id);
    // The scope announces its number of deliveries up front: a ready meeting with four members
    // gives 4, a missing or unready one gives 0.
    const std::size_t count = detail::is_ready(meeting) ? meeting->members.size() : 0;
    auto [scoped, activity] = activity_scope(std::move(response_id), count);
    std::vector<domain::Meeting> seen;
    if (meeting)
        seen.push_back(std::move(*meeting));
    // The scoped router now looks meetings up in a snapshot of the one copy read above. The round
    // therefore sees the same member list that was counted, even if the shared cache changes in
    // between; with no meeting the snapshot is built from an empty list.
    scoped.meetings_ = activity_scope::meeting_snapshot(seen);
    std::unique_ptr<discussion_delivery::RouterReplySource> round = std::make_unique<detail::Round>(
        scoped.service_, scoped.context_, scoped.get_meeting(meeting_id), std::move(message));
    return discussion_delivery::start(context_, std::move(round), std::move(activity));
}

core::Result<void, DiscussionError> DefaultDiscussionRouter::interrupt(const domain::MeetingMember& member)
{
    auto done = service_->interrupt(member);
    // Client errors are converted here, so callers of the router deal with DiscussionError alone.
    if (!done)
        return std::unexpected(discussion_error(std::move(done.error())));
    return {};
}

std::optional<domain::Meeting> DefaultDiscussionRouter::get_meeting(std::string_view meeting_id)
{
    return meetings_->get(meeting_id);
}

}  // namespace talvaro::discussion
