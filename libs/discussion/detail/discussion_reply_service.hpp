#pragma once

// A member's filtered reply as the router's stream items: for one addressed member, and merged
// over every member of a round, where each member's whole reply text is collected as well.

#include "agent_client/agent_stream.hpp"
#include "core/result.hpp"
#include "core/task_runner.hpp"
#include "discussion/discussion_delivery.hpp"
#include "discussion/discussion_payload.hpp"
#include "discussion/discussion_router.hpp"
#include "discussion/discussion_service.hpp"
#include "domain/meeting/meeting.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talvaro::discussion {

struct ReplyEventChunk {
    DiscussionChunk chunk;
};
// A member's whole filtered reply, given once every member's reply has ended.
struct ReplyEventReply {
    domain::MeetingMember member;
    std::string text;
};
struct ReplyEventFailure {
    domain::MeetingMember member;
    agent_client::AgentClientError error;
};
using ReplyEvent = std::variant<ReplyEventChunk, ReplyEventReply, ReplyEventFailure>;
using ReplyEventStream = agent_client::AgentStream<ReplyEvent>;

using HostDeliveryResult = core::Result<HostMessageDelivery, agent_client::AgentClientError>;
using MemberDelivery = std::pair<domain::MeetingMember, HostDeliveryResult>;

// Lets another thread end a member's reply at once: closing makes a read waiting in the reply
// return, which drops the reply and so abandons its delivery.
class ReplyCloser {
public:
    void close();
    // Closes `reply` at once when the closer has already been closed.
    void attach(std::shared_ptr<ReplyReceiver> reply);

private:
    std::mutex mutex_;
    std::shared_ptr<ReplyReceiver> reply_;
    bool closed_ = false;
};

// The merged updates of a round's members, read by the round itself.
class MergedReplies {
public:
    virtual ~MergedReplies() = default;
    // The next event; nothing at the end, or at once when `token` stops.
    virtual std::optional<ReplyEvent> next(std::stop_token token) = 0;
    // The updates closed before every member's had ended (the runner stopped their readers): no
    // Reply event was given, and the round must end there.
    virtual bool cut_short() const = 0;
    // The next event is a member's chunk or failure already taken: next() gives it without a wait.
    virtual bool has_ready_item() const = 0;
    // Waits as next() does until an event is taken, and keeps it for next(); false where next()
    // would give nothing.
    virtual bool fill(std::stop_token token) = 0;
    // Appends the chunks already taken that come before any other event, as next() would give
    // them one by one; how many. Never waits. Into an empty `out` they all go at once, without a
    // copy, when nothing else is due after them.
    virtual std::size_t take_ready_chunks(std::vector<RouterReplyItem>& out) = 0;
    // The next event when it is a member's chunk already taken, as next() would give it, moved
    // once; nothing otherwise. Never waits.
    virtual std::optional<RouterReplyItem> take_ready_chunk() = 0;
};

namespace discussion_reply_service {

// Nothing is sent before the first next(), which waits for the member's turn (or for `token`). A
// refused message is one error (member id absent); a reply error is the last item.
RouterReplyStream member_reply(std::shared_ptr<DiscussionService> service, domain::MeetingMember member,
                               std::string message, std::stop_token token = {},
                               std::shared_ptr<ReplyCloser> closer = nullptr);
// The same as a source whose every wait also ends when the token given to next() stops; that
// stop ends the source (the reply is dropped when the source is).
std::unique_ptr<discussion_delivery::RouterReplySource>
member_reply_source(std::shared_ptr<DiscussionService> service, domain::MeetingMember member, std::string message);

// The deliveries in member order. Failures and "queued" chunks come first, in member order; then
// every member's updates as they arrive (each member's in its order), read from the first next()
// on by the reader itself, with one wait over every member's channels; then one Reply event per
// member that replied anything, in member order. Dropping the stream drops every member's reply,
// which abandons it.
ReplyEventStream merge_replies(std::vector<MemberDelivery> deliveries);
// The same, with the stop of each wait and the end cut short visible to the round.
std::unique_ptr<MergedReplies> open_merged_replies(std::vector<MemberDelivery> deliveries);

}  // namespace discussion_reply_service
}  // namespace talvaro::discussion
