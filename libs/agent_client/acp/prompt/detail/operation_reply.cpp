#include "agent_client/acp/prompt/detail/operation_reply.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/prompt/detail/prompt_timing.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/select.hpp"
#include "core/trace.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <iterator>
#include <vector>

namespace talvaro::agent_client {

namespace {

using prompt_timing::Clock;
using prompt_timing::stream_elapsed_ms;
using prompt_timing::trace_stream;

}  // namespace

namespace operation_reply {

namespace {

class OperationReply final : public ReplyStream::Source {
public:
    OperationReply(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
        : attempts_(std::move(attempts)), outcome_(std::move(outcome))
    {
    }

    // One item at a time from the batches the attempts hand over; only the final chunk waits for
    // the outcome, not the chunks before it in its batch.
    std::optional<ReplyItem> next() override
    {
        if (held_at_ == held_.size()) {
            held_.clear();
            held_at_ = 0;
            if (!wait_for(&OperationReply::take_batch, held_))
                return std::nullopt;
        }
        auto item = std::move(held_[held_at_++]);
        if (item.has_value() && item->done)
            core::discard(operation_outcome(outcome_));
        return item;
    }

    bool next_batch(std::vector<ReplyItem>& out) override { return wait_for(&OperationReply::poll_batch, out); }

    // Every item the current attempt hands over in one batch (after any left by next()); a batch
    // with the final chunk is held until the outcome is known.
    StreamPoll poll_batch(std::vector<ReplyItem>& out) override
    {
        if (held_at_ == held_.size()) {
            held_.clear();
            held_at_ = 0;
            const auto taken = take_batch(held_);
            if (taken != StreamPoll::Items)
                return taken;
        }
        if (holds_final() && !outcome_known())
            return StreamPoll::Empty;
        hand_over_rest(held_, held_at_, out);
        held_at_ = 0;
        return StreamPoll::Items;
    }

    bool select_ready() const override
    {
        if (finished_)
            return true;
        if (held_at_ != held_.size())
            return !holds_final() || outcome_known();
        if (current_)
            return current_->select_ready();
        // Without an attempt: the next one, or their end, which waits for the outcome.
        return attempts_.size() != 0 || (attempts_.is_closed() && outcome_known());
    }
    void select_attach(core::detail::Notifier& notifier) override
    {
        attempts_.select_attach(notifier);
        outcome_.select_attach(notifier);
        if (current_)
            current_->select_attach_items(notifier);
        watchers_.push_back(&notifier);
    }
    void select_detach(core::detail::Notifier& notifier) override
    {
        const auto watcher = std::find(watchers_.begin(), watchers_.end(), &notifier);
        if (watcher == watchers_.end())
            return;
        watchers_.erase(watcher);
        attempts_.select_detach(notifier);
        outcome_.select_detach(notifier);
        if (current_)
            current_->select_detach(notifier);
    }

private:
    // Without waiting: the next non-empty batch of the attempts' chunks (their error items
    // dropped), or the operation's error once the attempts have ended and the outcome is known.
    StreamPoll take_batch(std::vector<ReplyItem>& out)
    {
        while (!finished_) {
            if (!current_) {
                auto attempt = attempts_.try_recv();
                if (!attempt) {
                    if (attempt.error() == core::RecvError::Empty || !outcome_known())
                        return StreamPoll::Empty;
                    finished_ = true;
                    auto result = operation_outcome(outcome_);
                    if (!result) {
                        out.push_back(ReplyItem(std::unexpected(std::move(result.error()))));
                        return StreamPoll::Items;
                    }
                    return StreamPoll::Ended;
                }
                current_.emplace(std::move(*attempt));
                for (auto* watcher : watchers_)
                    current_->select_attach_items(*watcher);
            }
            taken_.clear();
            const auto polled = current_->poll_batch(taken_);
            if (polled == StreamPoll::Empty)
                return StreamPoll::Empty;
            if (polled == StreamPoll::Ended) {
                current_.reset();  // an ended stream has let go of its watchers
                continue;
            }
            const auto before = out.size();
            for (auto& item : taken_)
                if (item.has_value())
                    out.push_back(std::move(item));
            if (out.size() != before)
                return StreamPoll::Items;
        }
        return StreamPoll::Ended;
    }

    // Polls with `read` until it gives items (true) or the end (false), waiting for a change
    // between polls.
    bool wait_for(StreamPoll (OperationReply::*read)(std::vector<ReplyItem>&), std::vector<ReplyItem>& out)
    {
        for (;;) {
            const auto polled = (this->*read)(out);
            if (polled != StreamPoll::Empty)
                return polled == StreamPoll::Items;
            core::discard(core::select_first(std::stop_token{}, Waitable{this}));
        }
    }

    bool holds_final() const
    {
        return std::any_of(held_.begin() + static_cast<std::ptrdiff_t>(held_at_), held_.end(),
                           [](const ReplyItem& item) { return item.has_value() && item->done; });
    }
    // Published, or never to be (the publisher gone).
    bool outcome_known() const { return outcome_.select_ready(); }

    // This reply as a source for its own blocking reads.
    struct Waitable {
        OperationReply* reply;
        bool select_ready() const { return reply->select_ready(); }
        void select_attach(core::detail::Notifier& notifier) const { reply->select_attach(notifier); }
        void select_detach(core::detail::Notifier& notifier) const { reply->select_detach(notifier); }
    };

    std::vector<ReplyItem> taken_;  // kept for its room
    std::vector<ReplyItem> held_;  // taken and not handed on yet
    std::size_t held_at_ = 0;
    core::Receiver<ReplyStream> attempts_;
    OperationOutcome outcome_;
    std::optional<ReplyStream> current_;
    bool finished_ = false;
    std::vector<core::detail::Notifier*> watchers_;
};

}  // namespace

ReplyStream read_attempts(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
{
    return ReplyStream(std::make_unique<OperationReply>(std::move(attempts), std::move(outcome)));
}

}  // namespace operation_reply

}  // namespace talvaro::agent_client
