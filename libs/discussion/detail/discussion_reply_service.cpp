#include "discussion/detail/discussion_reply_service.hpp"

#include "core/channel.hpp"
#include "core/select.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/detail/queued_delivery.hpp"
#include "discussion/detail/reply_filter.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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
    std::shared_ptr<ReplyReceiver> raw;
    std::optional<agent_client::ReplyStream> reply;
    bool ended = false;

    std::optional<RouterReplyItem> next(std::stop_token stop = {})
    {
        if (ended)
            return std::nullopt;
        if (!reply) {
            detail::LinkedStop waiting(token, stop);
            // The operation rather than the plain message, so that the reply can be closed.
            auto sent = service->send_message_operation(member, std::move(message), waiting.token());
            if (!sent) {
                ended = true;
                if (stop.stop_requested())
                    return std::nullopt;
                return RouterReplyItem(std::unexpected(discussion_error(std::move(sent.error()))));
            }
            {
                // Nobody watches this reply's activity: dropping the reply abandons the delivery.
                auto unwatched = std::move(sent->activity);
            }
            raw = std::make_shared<ReplyReceiver>(std::move(sent->reply));
            if (closer)
                closer->attach(raw);
            reply.emplace(filter_reply(agent_client::ReplyStream::from_function(
                [raw = raw]() -> std::optional<agent_client::ReplyItem> { return raw->recv(); })));
        }
        // A stop closes the reply, so that a read waiting on a silent agent returns.
        std::optional<std::stop_callback<ReplyCloseRequest>> close_on_stop;
        if (stop.stop_possible())
            close_on_stop.emplace(stop, ReplyCloseRequest{raw.get()});
        auto item = reply->next();
        if (!item || stop.stop_requested()) {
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

    struct ReplyCloseRequest {
        ReplyReceiver* reply;
        void operator()() const noexcept { reply->close(); }
    };
};

struct MemberReplySource final : discussion_delivery::RouterReplySource {
    explicit MemberReplySource(MemberReplyState s) : state(std::move(s)) {}
    std::optional<RouterReplyItem> next(std::stop_token token) override { return state.next(std::move(token)); }
    MemberReplyState state;
};

// One member of a merged round, read where it is: its start signal (while a queued message may
// still get its marker), its reply channel and the reply filter's state.
struct MemberReading {
    domain::MeetingMember member;
    std::optional<StartReceiver> started;
    std::optional<ReplyReceiver> reply;
    agent_client::OperationOutcome outcome;
    ReplyFilter filter;
    PendingOutput pending;
    std::optional<std::string> text;  // created at the first chunk
    std::optional<std::size_t> start_source;
    std::optional<std::size_t> reply_source;
};

// Events taken and not given yet, in order. Chunks, nearly all of them, are kept as the items a
// round gives (a third of an event's size) in a vector read from the front; the rare other events
// are kept aside with the number of chunks that come before them. Both are emptied before they are
// filled again, so a streaming round allocates nothing per event.
class ReadyEvents {
public:
    bool empty() const noexcept { return chunk_at_ == chunks_.size() && other_at_ == others_.size(); }
    bool front_is_reply() const noexcept
    {
        return other_is_next() && std::holds_alternative<ReplyEventReply>(others_[other_at_].second);
    }
    ReplyEvent take_front()
    {
        ReplyEvent event = other_is_next() ? std::move(others_[other_at_++].second)
                                           : ReplyEvent(ReplyEventChunk{std::move(*chunks_[chunk_at_++])});
        reset_if_drained();
        return event;
    }
    bool front_is_chunk() const noexcept { return chunk_at_ != chunks_.size() && !other_is_next(); }
    // The front event when it is a chunk.
    std::optional<RouterReplyItem> take_front_chunk()
    {
        std::optional<RouterReplyItem> chunk;
        if (!front_is_chunk())
            return chunk;
        chunk.emplace(std::move(chunks_[chunk_at_++]));
        reset_if_drained();
        return chunk;
    }
    // Moves the chunks that come before the next other event to the end of `out`; how many.
    std::size_t take_chunks(std::vector<RouterReplyItem>& out)
    {
        if (out.empty() && chunk_at_ == 0 && other_at_ == others_.size()) {
            // Everything left is chunks: the vectors change places, and this one keeps the
            // caller's room for the next chunks.
            std::swap(out, chunks_);
            reset_if_drained();
            return out.size();
        }
        const std::size_t until = other_at_ != others_.size() ? others_[other_at_].first : chunks_.size();
        const std::size_t count = until - chunk_at_;
        for (; chunk_at_ != until; ++chunk_at_)
            out.push_back(std::move(chunks_[chunk_at_]));
        reset_if_drained();
        return count;
    }
    void push_back(ReplyEventChunk event) { chunks_.emplace_back(std::move(event.chunk)); }
    void push_back(ReplyEvent event) { others_.emplace_back(chunks_.size(), std::move(event)); }

private:
    // Both emptied once everything is given, keeping their room.
    void reset_if_drained() noexcept
    {
        if (!empty())
            return;
        chunks_.clear();
        others_.clear();
        chunk_at_ = other_at_ = 0;
    }
    bool other_is_next() const noexcept { return other_at_ != others_.size() && others_[other_at_].first == chunk_at_; }

    std::vector<RouterReplyItem> chunks_;  // each a chunk
    std::size_t chunk_at_ = 0;
    std::vector<std::pair<std::size_t, ReplyEvent>> others_;  // (chunks before it, the event)
    std::size_t other_at_ = 0;
};

// The most items a sweep takes from one member. A flooding member's channel can hold thousands of
// chunks. Taken whole, one sweep builds a batch of thousands of chunks, hundreds of kilobytes in
// memory not touched before, and a busy member keeps the others waiting behind it. In shares, the
// round's batches keep the same room from sweep to sweep and stay in the cache.
constexpr std::size_t kSweepShare = 32;

// Every member's updates read by the round's own thread with one wait over the members' channels;
// nothing reads ahead of the round.
class MergeState final : public MergedReplies {
public:
    explicit MergeState(std::vector<MemberDelivery> deliveries) : deliveries_(std::move(deliveries)) {}

    std::optional<ReplyEvent> next(std::stop_token token) override
    {
        if (!fill(token))
            return std::nullopt;
        return ready_.take_front();
    }

    bool fill(std::stop_token token) override
    {
        if (!opened_)
            open();
        for (;;) {
            if (!ready_.empty())
                return true;
            if (cut_short_ || ended_)
                return false;
            if (reading_ == 0) {
                ended_ = true;
                // In the members' order, so one meeting always gives the same order.
                for (auto& member : members_)
                    if (member->text)
                        ready_.push_back(ReplyEventReply{member->member, std::move(*member->text)});
                continue;
            }
            // Whatever every member has ready now, in member order from the one after the last
            // served, so that a busy member cannot keep the others waiting.
            const std::size_t count = members_.size();
            for (std::size_t k = 0; k < count && !cut_short_; ++k)
                if (!take_ready(*members_[(cursor_ + k) % count], token))
                    return false;
            cursor_ = (cursor_ + 1) % count;
            if (!ready_.empty() || reading_ == 0 || cut_short_)
                continue;
            if (!waits_.wait(token))
                return false;
        }
    }

    bool cut_short() const override { return cut_short_; }

    bool has_ready_item() const override { return !ready_.empty() && !ready_.front_is_reply(); }

    std::size_t take_ready_chunks(std::vector<RouterReplyItem>& out) override { return ready_.take_chunks(out); }

    std::optional<RouterReplyItem> take_ready_chunk() override { return ready_.take_front_chunk(); }

private:
    void open()
    {
        opened_ = true;
        for (auto& [member, result] : deliveries_) {
            if (!result) {
                ready_.push_back(ReplyEventFailure{member, std::move(result.error())});
                continue;
            }
            if (result->queued)
                ready_.push_back(ReplyEventChunk{delivery_chunk(member, MessageDeliveryStatus::Queued)});
            {
                // Nobody reads a round's activity here.
                auto unwatched = std::move(result->activity);
            }
            auto reading = std::make_unique<MemberReading>(
                MemberReading{member, std::nullopt, std::nullopt, std::move(result->outcome), {}, {}, {}, {}, {}});
            if (result->queued && result->started) {
                reading->started.emplace(std::move(*result->started));
                reading->start_source = waits_.add(*reading->started);
            }
            reading->reply.emplace(std::move(result->reply));
            reading->reply_source = waits_.add(*reading->reply);
            members_.push_back(std::move(reading));
            ++reading_;
        }
        deliveries_.clear();
    }

    // Takes what the member has ready without waiting; false when `token` stopped a wait.
    bool take_ready(MemberReading& m, std::stop_token token)
    {
        if (!m.reply)
            return true;
        if (m.started) {
            // The signal first: it is sent before the prompt, so a reply item never precedes it.
            if (m.started->select_ready()) {
                auto fired = m.started->try_take();
                drop_start(m);
                if (fired)
                    ready_.push_back(ReplyEventChunk{delivery_chunk(m.member, MessageDeliveryStatus::Delivering)});
            } else if (m.reply->select_ready()) {
                drop_start(m);  // an item that comes first ends the chance of a marker
            } else {
                return true;
            }
        }
        // One read: what the member's channel holds now, none that comes later, and no more
        // than a sweep's share, so that the rest waits for the next sweep.
        batch_.clear();
        if (m.reply->drain_into(batch_, kSweepShare) == 0) {
            auto item = m.reply->try_recv();
            if (!item) {
                if (item.error() == core::RecvError::Empty)
                    return true;
                flush_held(m);
                return finish(m, token);
            }
            batch_.push_back(std::move(*item));
        }
        for (auto& item : batch_) {
            if (!item) {
                // A failure is a reply's last item.
                flush_held(m);
                ready_.push_back(ReplyEventFailure{m.member, std::move(item.error())});
                end_reading(m);
                return true;
            }
            if (reply_filter::filter_in_place(m.filter, m.pending, *item))
                chunk_out(m, std::move(*item));
        }
        return true;
    }

    void flush_held(MemberReading& m)
    {
        if (auto out = reply_filter::flush_held(m.filter, m.pending))
            chunk_out(m, std::move(*out));
    }

    void chunk_out(MemberReading& m, agent_client::ReplyChunkFromAgent&& chunk)
    {
        if (!m.text)
            m.text.emplace();
        m.text->append(chunk.delta);
        ready_.push_back(ReplyEventChunk{discussion_chunk(m.member, std::move(chunk))});
    }

    // A reply that ended: its delivery publishes its outcome, unless the runner stopped it first,
    // which cuts the round short. False when `token` stopped the wait.
    bool finish(MemberReading& m, std::stop_token token)
    {
        end_reading(m);
        for (;;) {
            // Closed is read before the value: an outcome published just before its sender
            // closed is then seen, and only a sender gone without one cuts the round short.
            const bool closed = m.outcome.is_closed();
            if (m.outcome.borrow_and_update().has_value())
                return true;
            if (closed) {
                cut_short_ = true;
                return true;
            }
            if (!core::select_first(token, m.outcome))
                return false;
        }
    }

    void drop_start(MemberReading& m)
    {
        waits_.remove(*m.start_source);
        m.start_source.reset();
        m.started.reset();
    }

    void end_reading(MemberReading& m)
    {
        if (m.started)
            drop_start(m);
        waits_.remove(*m.reply_source);
        m.reply_source.reset();
        m.reply.reset();
        --reading_;
    }

    std::vector<MemberDelivery> deliveries_;
    bool opened_ = false;
    bool ended_ = false;
    bool cut_short_ = false;
    ReadyEvents ready_;
    std::vector<std::unique_ptr<MemberReading>> members_;  // in place: the wait refers to them
    std::size_t reading_ = 0;  // members whose reply has not ended
    std::size_t cursor_ = 0;
    std::vector<agent_client::ReplyItem> batch_;  // kept for its room
    core::WaitSet waits_;
};

}  // namespace

RouterReplyStream member_reply(std::shared_ptr<DiscussionService> service, domain::MeetingMember member,
                               std::string message, std::stop_token token, std::shared_ptr<ReplyCloser> closer)
{
    auto state = std::make_unique<MemberReplyState>(MemberReplyState{std::move(service), std::move(member),
                                                                     std::move(message), std::move(token),
                                                                     std::move(closer), nullptr, std::nullopt, false});
    return RouterReplyStream::from_function([state = std::move(state)]() { return state->next(); });
}

std::unique_ptr<discussion_delivery::RouterReplySource>
member_reply_source(std::shared_ptr<DiscussionService> service, domain::MeetingMember member, std::string message)
{
    return std::make_unique<MemberReplySource>(MemberReplyState{
        std::move(service), std::move(member), std::move(message), {}, nullptr, nullptr, std::nullopt, false});
}

ReplyEventStream merge_replies(std::vector<MemberDelivery> deliveries)
{
    return ReplyEventStream::from_function(
        [state = open_merged_replies(std::move(deliveries))]() { return state->next({}); });
}

std::unique_ptr<MergedReplies> open_merged_replies(std::vector<MemberDelivery> deliveries)
{
    return std::make_unique<MergeState>(std::move(deliveries));
}

}  // namespace talvaro::discussion::discussion_reply_service
