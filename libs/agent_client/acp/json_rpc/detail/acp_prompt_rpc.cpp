/*
 * Sends a prompt and joins its response with the session's streamed chunks into one reply
 * operation. Both public calls go through begin(), which opens the session's queue, starts the
 * request and sets up the draining. They differ only in how a request that could not start is
 * reported: inside the operation, or as an error.
 */
#include "agent_client/acp/json_rpc/detail/acp_prompt_rpc.hpp"

#include "core/json_object.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace acp_message {

// For session "s1" and text "hi" this gives {"prompt": [{"text": "hi", "type": "text"}],
// "sessionId": "s1"}.
nlohmann::json prompt_params(const std::string& session_id, const std::string& text)
{
    nlohmann::json prompt = nlohmann::json::array();
    prompt.push_back(core::json_object("text", text, "type", "text"));
    return core::json_object("prompt", std::move(prompt), "sessionId", session_id);
}

}  // namespace acp_message

AcpPromptRpc::AcpPromptRpc(AcpRequestClient requests, AcpInteractionRequests interactions,
                           std::shared_ptr<PromptDiagnostics> diagnostics, std::shared_ptr<logging::MainLog> log,
                           std::weak_ptr<core::TaskRunner> task_runner, PromptSettings settings)
    : requests_(std::move(requests)), interactions_(std::move(interactions)), diagnostics_(std::move(diagnostics)),
      log_(std::move(log)), task_runner_(std::move(task_runner)), settings_(settings), queue_(settings.stream_interval)
{
}

AcpPromptRpc::Begun AcpPromptRpc::begin(const std::string& session_id, const std::string& text,
                                        std::optional<ActivitySender> activity) const
{
    // The queue is opened before the request is written: the agent may stream its first chunk
    // before start_request returns, and that chunk needs an open queue.
    queue_.open(session_id);
    auto observation = diagnostics_->start(session_id);
    auto started = requests_.start_request("session/prompt", acp_message::prompt_params(session_id, text));
    std::optional<AgentClientError> start_failure;
    // Copied, not moved: the same error is moved into the failed response below, and start_prompt
    // needs one of its own.
    if (!started)
        start_failure = started.error();
    // Only the chosen branch runs, so either the request or its error is moved from. The callback
    // holds its own copy of the interactions and does not refer back to this object.
    auto response = started
        ? PromptResponse::started(
              std::move(*started), std::move(observation), session_id, requests_.transport(),
              [interactions = interactions_](std::string_view id) { return interactions.pending_count(id); },
              settings_.waiting_log_interval)
        : PromptResponse::failed_to_start(std::move(started.error()));
    // A failed start is drained as well, so callers get an operation in both cases.
    auto operation = reply_stream::drain_operation(
        reply_stream::DrainContext{queue_, session_id, std::move(activity), log_, task_runner_}, std::move(response));
    return Begun{std::move(operation), std::move(start_failure)};
}

ReplyOperation AcpPromptRpc::prompt_operation(const std::string& session_id, const std::string& text,
                                              std::optional<ActivitySender> activity) const
{
    // The separate start failure is dropped here without loss, as the operation's response was
    // built from it.
    return begin(session_id, text, std::move(activity)).operation;
}

core::Result<ReplyOperation, AgentClientError> AcpPromptRpc::start_prompt(const std::string& session_id,
                                                                          const std::string& text,
                                                                          std::optional<ActivitySender> activity) const
{
    auto begun = begin(session_id, text, std::move(activity));
    // A prompt that never started ends by itself once its operation is dropped here.
    if (begun.start_failure)
        return std::unexpected(std::move(*begun.start_failure));
    // The explicit move is needed: a member of a local variable would otherwise be copied on
    // return.
    return std::move(begun.operation);
}

}  // namespace talvaro::agent_client
