#include "agent_client/acp/prompt/detail/reply_reader.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/prompt/detail/prompt_timing.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/select.hpp"
#include "core/trace.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <vector>

namespace talvaro::agent_client {

namespace {

using prompt_timing::Clock;
using prompt_timing::stream_elapsed_ms;
using prompt_timing::trace_stream;

}  // namespace

namespace reply_reader {

namespace {

class AttemptReply final : public ReplyStream::Source {
public:
    AttemptReply(std::shared_ptr<StreamUpdates> stream, std::string session_id, OperationOutcome result,
                 std::chrono::milliseconds interval)
        : stream_(stream ? std::move(stream) : std::make_shared<StreamUpdates>()), session_id_(std::move(session_id)),
          result_(std::move(result)), interval_(interval)
    {
    }
    AttemptReply(const AttemptReply&) = delete;
    AttemptReply& operator=(const AttemptReply&) = delete;
    // Nobody reads on: the stream keeps no more of the reply's text.
    ~AttemptReply() override { stream_->drop_reply(); }

    std::optional<ReplyItem> next() override
    {
        if (!fill())
            return std::nullopt;
        return std::optional<ReplyItem>(std::move(items_[taken_++]));
    }

    bool next_batch(std::vector<ReplyItem>& out) override
    {
        if (!fill())
            return false;
        hand_over(out);
        return true;
    }

    StreamPoll poll_batch(std::vector<ReplyItem>& out) override
    {
        const auto settled = settle();
        if (settled == StreamPoll::Items)
            hand_over(out);
        return settled;
    }

    bool select_ready() const override
    {
        return taken_ < items_.size() || finished_ || stream_->select_ready() || result_.select_ready();
    }
    void select_attach(core::detail::Notifier& notifier) override
    {
        stream_->select_attach(notifier);
        result_.select_attach(notifier);
    }
    void select_detach(core::detail::Notifier& notifier) override
    {
        stream_->select_detach(notifier);
        result_.select_detach(notifier);
    }
    // The result only ends the reply, with its final chunk or its error; the relay's reader waits
    // for the operation's outcome or the next attempt after it anyway, and a wake-up for the
    // result alone would find nothing to hand on.
    void select_attach_items(core::detail::Notifier& notifier) override { stream_->select_attach(notifier); }

private:
    // Waits until an item is at hand; false once the attempt has ended and every item is taken.
    bool fill()
    {
        for (;;) {
            const auto settled = settle();
            if (settled != StreamPoll::Empty)
                return settled == StreamPoll::Items;
            core::discard(core::select_first_for(interval_, {}, result_, *stream_));
        }
    }

    // Without waiting: Items when an item is at hand, Ended once the attempt has ended and every
    // item is taken, Empty otherwise.
    StreamPoll settle()
    {
        for (;;) {
            if (taken_ < items_.size())
                return StreamPoll::Items;
            items_.clear();
            taken_ = 0;
            if (finished_)
                return StreamPoll::Ended;
            if (take())
                continue;
            auto value = result_.borrow_and_update();
            if (value) {
                take();
                if (*value)
                    items_.push_back(ReplyChunkFromAgent{std::string(), true});
                else
                    items_.push_back(std::unexpected(value->error()));
                finished_ = true;
                continue;
            }
            if (result_.is_closed()) {
                auto outcome = operation_outcome(result_);
                if (!outcome) {
                    items_.push_back(std::unexpected(outcome.error()));
                    finished_ = true;
                }
                continue;
            }
            return StreamPoll::Empty;
        }
    }

    // The items at hand, appended to `out`.
    void hand_over(std::vector<ReplyItem>& out)
    {
        hand_over_rest(items_, taken_, out);
        taken_ = 0;
    }

    // Appends the queued chunks to the items; false when none was queued.
    bool take()
    {
        stream_->take_reply(chunks_);
        if (chunks_.empty())
            return false;
        if (core::Trace::enabled())
            core::Trace::debug(
                "acp:stream:flush",
                {{"subsystem", "acp"}, {"agent_session_id", session_id_}, {"flushed_count", chunks_.size()}});
        items_.reserve(items_.size() + chunks_.size());
        for (auto& chunk : chunks_)
            items_.emplace_back(std::move(chunk));
        chunks_.clear();
        // The two vectors trade places at every take, so steady traffic allocates nothing; the
        // room a burst needed is let go.
        if (chunks_.capacity() > kKeptChunkRoom)
            chunks_ = std::vector<ReplyChunkFromAgent>();
        return true;
    }

    static constexpr std::size_t kKeptChunkRoom = 4096;

    std::shared_ptr<StreamUpdates> stream_;
    std::string session_id_;
    OperationOutcome result_;
    std::chrono::milliseconds interval_;
    std::vector<ReplyItem> items_;
    std::size_t taken_ = 0;  // items_ before this index have been handed out
    std::vector<ReplyChunkFromAgent> chunks_;  // emptied after each take; swapped with the stream's queue
    bool finished_ = false;
};

}  // namespace

ReplyStream read_reply(std::shared_ptr<StreamUpdates> stream, std::string session_id, OperationOutcome reply_result,
                       std::chrono::milliseconds interval)
{
    return ReplyStream(
        std::make_unique<AttemptReply>(std::move(stream), std::move(session_id), std::move(reply_result), interval));
}

}  // namespace reply_reader

}  // namespace talvaro::agent_client
