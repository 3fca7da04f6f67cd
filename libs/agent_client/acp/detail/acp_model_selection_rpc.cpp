/*
 * Runs a model request and the wait for its confirming notification side by side and joins the two
 * results. The wait is registered first; then each side blocks on a task of its own and hands its
 * result over through a oneshot channel. The calling thread takes whichever ends first: a failure
 * ends the change at once, a success makes it wait for the other side.
 */
#include "agent_client/acp/detail/acp_model_selection_rpc.hpp"

#include "agent_client/detail/spawn_task.hpp"
#include "core/oneshot.hpp"
#include "core/select.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

bool is_grok_model_change(const nlohmann::json& params, std::string_view session_id)
{
    if (!params.is_object())
        return false;
    auto session = params.find("sessionId");
    // The type is checked before get_ref, which throws when the value is not a string.
    if (session == params.end() || !session->is_string() || session->get_ref<const std::string&>() != session_id)
        return false;
    static const nlohmann::json::json_pointer kKind("/update/sessionUpdate");
    // contains() tests the whole path, so at() finds its value and a notification without it
    // simply does not match. For session "s1",
    // {"sessionId":"s1","update":{"sessionUpdate":"model_changed"}} matches.
    return params.contains(kKind) && params.at(kKind) == "model_changed";
}

namespace acp_message {

nlohmann::json set_model_params(const std::string& session_id, const std::string& model_id,
                                const std::string& reasoning_effort)
{
    // `_meta` needs its double braces: with one pair, {"reasoningEffort", value} would become an
    // array of two strings instead of an object.
    return {{"_meta", {{"reasoningEffort", reasoning_effort}}}, {"modelId", model_id}, {"sessionId", session_id}};
}

}  // namespace acp_message

AcpModelSelectionRpc::AcpModelSelectionRpc(AcpRequestClient requests, std::shared_ptr<AcpNotifications> notifications,
                                           std::weak_ptr<core::TaskRunner> task_runner,
                                           std::chrono::milliseconds timeout)
    : requests_(std::move(requests)), notifications_(std::move(notifications)), task_runner_(std::move(task_runner)),
      timeout_(timeout)
{
}

namespace {

// Gives failures of the waiting itself one code, StreamFailure. An error returned by the request
// client keeps its own code.
AgentClientError model_wait_failure(std::string message)
{
    return AgentClientError::local(AgentClientErrorCode::StreamFailure, std::move(message));
}

}  // namespace

core::Result<ModelChange, AgentClientError> AcpModelSelectionRpc::set_model(const std::string& session_id,
                                                                            const std::string& model_id,
                                                                            const std::string& reasoning_effort) const
{
    // Registered before the request task starts because the agent may send the notification ahead
    // of its response; a later registration could miss it. The note task shares ownership, so the
    // wait stays registered while that task is still reading it.
    auto wait = std::make_shared<AcpNotificationWait>(notifications_->wait(
        std::string(GROK_SESSION_NOTIFICATION_METHOD),
        [session_id](const nlohmann::json& params) { return is_grok_model_change(params, session_id); }, timeout_));
    const auto wait_id = wait->id();

    // The two waits run on tasks of their own so that whichever ends first is handled first.
    auto [request_tx, request_rx] = core::oneshot<core::Result<nlohmann::json, AgentClientError>>();
    auto [notice_tx, notice_rx] = core::oneshot<NotificationResult>();
    // A refused or stopped wait drops its sender unsent, which reads as cancelled below.
    core::discard(detail::spawn_task(
        task_runner_, "acp-model-req",
        [requests = requests_, params = acp_message::set_model_params(session_id, model_id, reasoning_effort),
         tx = std::make_shared<decltype(request_tx)>(std::move(request_tx))](std::stop_token stop) mutable {
            core::discard(tx->send(requests.request("session/set_model", std::move(params), stop)));
        }));
    core::discard(detail::spawn_task(task_runner_, "acp-model-note",
                                     [wait, tx = std::make_shared<decltype(notice_tx)>(std::move(notice_tx))](
                                         std::stop_token stop) { core::discard(tx->send(wait->result(stop))); }));

    auto first = core::select_first({}, request_rx, notice_rx);
    // Index 0 is the request. Every other outcome, no index included, goes on to the notification
    // branch below.
    if (first && *first == 0) {
        auto response = request_rx.wait();
        // An empty `response` means the sender was dropped unsent; an empty `*response` means the
        // request ran and failed. Either way no confirmation is needed, and withdrawing the wait
        // releases the note task now instead of at the timeout.
        if (!response || !*response) {
            notifications_->withdraw(wait_id);
            if (!response)
                return std::unexpected(model_wait_failure("ACP request was cancelled"));
            return std::unexpected(std::move(response->error()));
        }
        // Needs no deadline of its own, since the registry's timer ends the wait if the
        // notification stays away.
        auto notice = notice_rx.wait();
        if (!notice)
            return std::unexpected(model_wait_failure("ACP notification wait was cancelled"));
        if (!*notice)
            return std::unexpected(model_wait_failure(std::move(notice->error().message)));
        return ModelChange{std::move(**response), std::move(**notice)};
    }
    // The notification side ended first. Its failure is returned without waiting for the request,
    // whose later result is then discarded. Its success does not show that the request succeeded,
    // so the response is still awaited.
    auto notice = notice_rx.wait();
    if (!notice)
        return std::unexpected(model_wait_failure("ACP notification wait was cancelled"));
    if (!*notice)
        return std::unexpected(model_wait_failure(std::move(notice->error().message)));
    auto response = request_rx.wait();
    if (!response)
        return std::unexpected(model_wait_failure("ACP request was cancelled"));
    if (!*response)
        return std::unexpected(std::move(response->error()));
    return ModelChange{std::move(**response), std::move(**notice)};
}

}  // namespace talvaro::agent_client
