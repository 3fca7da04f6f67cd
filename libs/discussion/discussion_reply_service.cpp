#include "discussion/discussion_reply_service.hpp"

#include "core/channel.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/queued_delivery.hpp"
#include "discussion/reply_filter.hpp"

#include <cstddef>
#include <deque>
#include <optional>

namespace talvaro::discussion {

void ReplyCloser::close()
{
    std::shared_ptr<ReplyReceiver> reply;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        reply = reply_;
    }
    if (reply)
        reply->close();
}

void ReplyCloser::attach(std::shared_ptr<ReplyReceiver> reply)
{
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
        reply_ = reply;
    }
    if (closed)
        reply->close();
}

}  // namespace talvaro::discussion

namespace talvaro::discussion::discussion_reply_service {

using agent_client::AgentClientError;

namespace {

struct MemberReplyState {
    std::shared_ptr<DiscussionService> service;
    domain::MeetingMember member;
    std::string message;
    std::stop_token token;
    std::shared_ptr<ReplyCloser> closer;
    std::optional<agent_client::ReplyStream> reply;
    bool ended = false;

    std::optional<RouterReplyItem> next()
    {
        if (ended)
            return std::nullopt;
        if (!reply) {
            // The operation rather than the plain message, so that the reply can be closed.
            auto sent = service->send_message_operation(member, std::move(message), token);
            if (!sent) {
                ended = true;
                return RouterReplyItem(std::unexpected(discussion_error(std::move(sent.error()))));
            }
            {
                // Nobody watches this reply's activity: dropping the reply abandons the delivery.
                auto unwatched = std::move(sent->activity);
            }
            auto raw = std::make_shared<ReplyReceiver>(std::move(sent->reply));
            if (closer)
                closer->attach(raw);
            reply.emplace(filter_reply(agent_client::ReplyStream::from_function(
                [raw]() -> std::optional<agent_client::ReplyItem> { return raw->recv(); })));
        }
        auto item = reply->next();
        if (!item) {
            finish();
            return std::nullopt;
        }
        if (!*item) {
            finish();
            return RouterReplyItem(std::unexpected(discussion_error(std::move(item->error()))));
        }
        return RouterReplyItem(discussion_chunk(member, std::move(**item)));
    }

    void finish()
    {
        ended = true;
        reply.reset();
    }
};

// One member's update, or (no update) the end of that member's updates.
struct TaggedUpdate {
    std::size_t index;
    std::optional<ReplyUpdate> update;
};

struct MergeState {
    std::shared_ptr<core::TaskRunner> tasks;
    std::vector<MemberDelivery> deliveries;
    bool opened = false;
    std::deque<ReplyEvent> ready;
    std::optional<core::Receiver<TaggedUpdate>> updates;
    std::vector<domain::MeetingMember> members;
    std::vector<std::optional<std::string>> texts;  // by member index, created at the first chunk
    std::vector<std::shared_ptr<ReplyReceiver>> replies;  // closed when the merged stream goes
    std::stop_source stop;

    ~MergeState()
    {
        stop.request_stop();
        for (auto& reply : replies)
            reply->close();
    }

    void open()
    {
        opened = true;
        auto [sender, receiver] = core::channel<TaggedUpdate>(64);
        for (auto& [member, result] : deliveries) {
            const std::size_t index = members.size();
            members.push_back(member);
            texts.emplace_back();
            if (!result) {
                ready.push_back(ReplyEventFailure{member, std::move(result.error())});
                continue;
            }
            if (result->queued)
                ready.push_back(ReplyEventChunk{delivery_chunk(member, MessageDeliveryStatus::Queued)});
            std::shared_ptr<ReplyReceiver> reply;
            auto stream = queued_delivery::reply_updates(std::move(*result), reply);
            replies.push_back(std::move(reply));
            detail::spawn_detached(
                *tasks, "disc-merge",
                [stream = std::move(stream), sender, index, own = stop.get_token()](std::stop_token token) mutable {
                    for (;;) {
                        if (token.stop_requested() || own.stop_requested())
                            return;
                        auto update = stream.next();
                        const bool end = !update.has_value();
                        if (!sender.send(TaggedUpdate{index, std::move(update)}, token) || end)
                            return;
                    }
                });
        }
        deliveries.clear();
        updates.emplace(std::move(receiver));
    }

    ReplyEvent event_of(std::size_t index, ReplyUpdate update)
    {
        const auto& member = members[index];
        if (!update)
            return ReplyEventFailure{member, std::move(update.error())};
        if (!update->has_value())
            return ReplyEventChunk{delivery_chunk(member, MessageDeliveryStatus::Delivering)};
        auto& text = texts[index];
        if (!text)
            text.emplace();
        text->append((*update)->delta);
        return ReplyEventChunk{discussion_chunk(member, std::move(**update))};
    }

    std::optional<ReplyEvent> next()
    {
        if (!opened)
            open();
        for (;;) {
            if (!ready.empty()) {
                auto event = std::move(ready.front());
                ready.pop_front();
                return event;
            }
            if (!updates)
                return std::nullopt;
            auto tagged = updates->recv();
            if (!tagged) {
                updates.reset();
                // In the members' order, so one meeting always gives the same order.
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (texts[i])
                        ready.push_back(ReplyEventReply{members[i], std::move(*texts[i])});
                continue;
            }
            if (tagged->update)
                return event_of(tagged->index, std::move(*tagged->update));
        }
    }
};

}  // namespace

RouterReplyStream member_reply(std::shared_ptr<DiscussionService> service, domain::MeetingMember member,
                               std::string message, std::stop_token token, std::shared_ptr<ReplyCloser> closer)
{
    auto state =
        std::make_unique<MemberReplyState>(MemberReplyState{std::move(service), std::move(member), std::move(message),
                                                            std::move(token), std::move(closer), std::nullopt, false});
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next(); });
}

ReplyEventStream merge_replies(std::shared_ptr<core::TaskRunner> tasks, std::vector<MemberDelivery> deliveries)
{
    auto state = std::make_unique<MergeState>();
    state->tasks = std::move(tasks);
    state->deliveries = std::move(deliveries);
    return ReplyEventStream::from_function([state = std::move(state)]() { return state->next(); });
}

}  // namespace talvaro::discussion::discussion_reply_service
