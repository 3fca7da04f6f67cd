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

    // As next(), with every item the current attempt hands over in one batch.
    bool next_batch(std::vector<ReplyItem>& out) override
    {
        while (!finished_) {
            if (!current_) {
                auto attempt = attempts_.recv();
                if (!attempt) {
                    finished_ = true;
                    auto result = operation_outcome(outcome_);
                    if (!result) {
                        out.push_back(ReplyItem(std::unexpected(std::move(result.error()))));
                        return true;
                    }
                    return false;
                }
                current_.emplace(std::move(*attempt));
            }
            taken_.clear();
            if (!current_->next_batch(taken_)) {
                current_.reset();
                continue;
            }
            const auto before = out.size();
            bool done = false;
            for (auto& item : taken_) {
                if (!item.has_value())
                    continue;
                done = done || item->done;
                out.push_back(std::move(item));
            }
            if (done)
                core::discard(operation_outcome(outcome_));
            if (out.size() != before)
                return true;
        }
        return false;
    }

private:
    std::vector<ReplyItem> taken_;  // kept for its room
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
