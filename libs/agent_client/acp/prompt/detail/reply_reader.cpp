#include "agent_client/acp/prompt/detail/reply_reader.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/prompt/detail/prompt_timing.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/select.hpp"
#include "core/trace.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>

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

    std::optional<ReplyItem> next() override
    {
        for (;;) {
            if (!items_.empty()) {
                auto item = std::move(items_.front());
                items_.pop_front();
                return item;
            }
            if (finished_)
                return std::nullopt;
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
            core::discard(core::select_first_for(interval_, {}, result_, *stream_));
        }
    }

private:
    bool take()
    {
        auto chunks = stream_->take_reply();
        if (chunks.empty())
            return false;
        if (core::Trace::enabled())
            core::Trace::debug(
                "acp:stream:flush",
                {{"subsystem", "acp"}, {"agent_session_id", session_id_}, {"flushed_count", chunks.size()}});
        for (auto& chunk : chunks)
            items_.push_back(std::move(chunk));
        return true;
    }

    std::shared_ptr<StreamUpdates> stream_;
    std::string session_id_;
    OperationOutcome result_;
    std::chrono::milliseconds interval_;
    std::deque<ReplyItem> items_;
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
