/*
 * Tracks one pending "session/prompt" request from its start to its result. A PromptResponse holds
 * either a start error or an observation, and the factory that made it fixes which. The owner can
 * call wait_until() again and again with short deadlines; a call waits on the request, writes any
 * progress line that is due, and returns either nothing yet or a pair built by finish(). That pair
 * keeps what the reply stream ends with apart from the attempt's own outcome, since a cancelled
 * prompt gives different values for the two.
 */
#include "agent_client/acp/prompt/detail/prompt_response.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/prompt/detail/prompt_timing.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/detail/spawn_task.hpp"
#include "core/json_object.hpp"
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

std::optional<std::string> prompt_stop_reason(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    auto it = result.find("stopReason");
    if (it == result.end() || !it->is_string())
        return std::nullopt;
    // Unlisted strings are folded into one word, so {"stopReason": "paused"} gives "other", while
    // {"stopReason": 7} has already left as nullopt.
    static constexpr std::array<std::string_view, 5> kKnown{"end_turn", "max_tokens", "max_turn_requests", "refusal",
                                                            "cancelled"};
    const auto& reason = it->get_ref<const std::string&>();
    for (auto known : kKnown) {
        if (reason == known)
            return reason;
    }
    return std::string("other");
}

PromptResponse PromptResponse::failed_to_start(AgentClientError error)
{
    return PromptResponse(std::move(error), std::nullopt);
}

PromptResponse PromptResponse::started(PendingRequest request, PromptObservation observation, std::string session_id,
                                       AcpTransport transport, PendingPermissionCount pending_permissions,
                                       std::chrono::milliseconds waiting_log_interval)
{
    const auto now = Clock::now();
    return PromptResponse(std::nullopt,
                          Observation{std::move(request), std::move(observation), std::move(session_id), now,
                                      std::move(transport), std::move(pending_permissions), waiting_log_interval,
                                      now + waiting_log_interval});
}

std::optional<PromptResultPair> PromptResponse::wait_until(Clock::time_point deadline)
{
    // The error is copied, not moved, so a later call gets the same answer. The deadline plays no
    // part here, and observation_ is empty in this state and must not be dereferenced.
    if (start_error_)
        return PromptResultPair{std::unexpected(*start_error_), std::unexpected(*start_error_)};
    auto& o = *observation_;
    for (;;) {
        // Waking at the nearer of the two times lets one wait serve both. With the deadline 100 ms
        // away, a log line due in 60 ms and a log interval of 5 s, it wakes at 60, logs, then
        // waits out the other 40 before returning nullopt.
        const auto until = std::min(deadline, o.next_waiting_log);
        if (auto outcome = o.request.result_until(until))
            return finish(std::move(*outcome));
        if (Clock::now() >= o.next_waiting_log) {
            waiting();
            o.next_waiting_log += o.waiting_log_interval;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}

void PromptResponse::waiting()
{
    auto& o = *observation_;
    const std::size_t pending = o.pending_permissions ? o.pending_permissions(o.session_id) : 0;
    o.transport.log("acp:prompt:response:waiting",
                    {
                        {"sessionId", o.session_id},
                        {"requestId", o.request.id()},
                        {"elapsedMs", stream_elapsed_ms(o.started)},
                        {"activity", o.observation.metadata()},
                        {"pendingPermissionCount", pending},
                    });
}

PromptResultPair PromptResponse::finish(RequestOutcome outcome)
{
    auto& o = *observation_;
    std::optional<std::string> stop_reason;
    nlohmann::json error_code;
    // The log takes the raw RPC code here, before normalize_acp_error() maps the error; on success
    // the code stays null.
    if (outcome.result)
        stop_reason = prompt_stop_reason(*outcome.result);
    else
        error_code = outcome.result.error().code;
    o.transport.log("acp:prompt:response:resolved",
                    core::json_object("sessionId", o.session_id, "requestId", o.request.id(), "elapsedMs",
                                      stream_elapsed_ms(o.started), "rpcErrorCode", std::move(error_code), "origin",
                                      outcome.origin, "stopReason",
                                      stop_reason ? nlohmann::json(*stop_reason) : nlohmann::json(), "activity",
                                      o.observation.metadata()));
    if (!outcome.result) {
        auto error = normalize_acp_error(outcome.result.error(), outcome.failure_origin(),
                                         AgentClientErrorCode::StreamFailure, "ACP request failed");
        return PromptResultPair{std::unexpected(error), std::unexpected(error)};
    }
    // The reader gets an ordinary end while the attempt reports Cancelled. A missing stop reason
    // compares unequal and so counts as success.
    if (stop_reason == "cancelled")
        return PromptResultPair{
            OperationResult{},
            std::unexpected(AgentClientError(AgentClientErrorCode::Cancelled, "Stream interrupted"))};
    return PromptResultPair{OperationResult{}, OperationResult{}};
}

}  // namespace talvaro::agent_client
