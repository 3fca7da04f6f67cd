#include "agent_client/acp/prompt/detail/operation_reply.hpp"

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

namespace operation_reply {

namespace {

class OperationReply final : public ReplyStream::Source {
public:
    OperationReply(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
        : attempts_(std::move(attempts)), outcome_(std::move(outcome))
    {
    }

    std::optional<ReplyItem> next() override
    {
        while (!finished_) {
            if (!current_) {
                auto attempt = attempts_.recv();
                if (!attempt) {
                    finished_ = true;
                    auto result = operation_outcome(outcome_);
                    if (!result)
                        return ReplyItem(std::unexpected(std::move(result.error())));
                    return std::nullopt;
                }
                current_.emplace(std::move(*attempt));
            }
            auto item = current_->next();
            if (!item) {
                current_.reset();
                continue;
            }
            if (!item->has_value())
                continue;
            if ((*item)->done)
                core::discard(operation_outcome(outcome_));
            return item;
        }
        return std::nullopt;
    }

private:
    core::Receiver<ReplyStream> attempts_;
    OperationOutcome outcome_;
    std::optional<ReplyStream> current_;
    bool finished_ = false;
};

}  // namespace

ReplyStream read_attempts(core::Receiver<ReplyStream> attempts, OperationOutcome outcome)
{
    return ReplyStream(std::make_unique<OperationReply>(std::move(attempts), std::move(outcome)));
}

}  // namespace operation_reply

}  // namespace talvaro::agent_client
