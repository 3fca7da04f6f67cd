/*
 * Sends requests and notifications to the agent and turns each outcome into a value or an
 * AgentClientError. A request is first registered in the shared pending table, then written
 * through the transport; request() also waits for the outcome, while start_request() leaves the
 * wait to its caller. When the write fails or request() gives up waiting, the entry is failed by
 * its id. Notifications have no entry in the table.
 */
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"

#include "agent_client/acp/detail/acp_errors.hpp"
#include "core/json_object.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace {

// Null when params is not an object or has no "sessionId", so the log field is still present.
// Callers run it before they move params away.
nlohmann::json session_id_of(const nlohmann::json& params)
{
    if (params.is_object()) {
        if (auto it = params.find("sessionId"); it != params.end())
            return *it;
    }
    return nullptr;
}

}  // namespace

AcpRequestClient::AcpRequestClient(std::shared_ptr<AcpPendingRequests> pending, AcpTransport transport,
                                   std::chrono::milliseconds timeout)
    : pending_(std::move(pending)), transport_(std::move(transport)), timeout_(timeout)
{
}

namespace {

// A time-out that cannot be represented means none.
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout)
{
    const auto now = std::chrono::steady_clock::now();
    // Compared before adding, as now + timeout would overflow the clock for a huge value:
    // milliseconds::max() gives time_point::max(), while 30000 ms gives now plus 30 s.
    return timeout >=
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now)
        ? std::chrono::steady_clock::time_point::max()
        : now + timeout;
}

std::string timed_out_message(std::string_view method)
{
    return "ACP request timed out: " + std::string(method);
}

}  // namespace

core::Result<PendingRequest, AgentClientError> AcpRequestClient::start_request(std::string_view method,
                                                                               nlohmann::json params) const
{
    return start_request(method, std::move(params), deadline_after(timeout_));
}

core::Result<PendingRequest, AgentClientError>
AcpRequestClient::start_request(std::string_view method, nlohmann::json params, WriteDeadline write_deadline) const
{
    // Nothing is written to an agent that can no longer answer; a stopped one is not running.
    if (auto ended = pending_->ended(); ended && transport_.process()->running())
        return std::unexpected(
            to_result(RequestOutcome{std::unexpected(RpcError{kLocalFailureCode, std::move(*ended), std::nullopt}),
                                     kOriginLocalFailure})
                .error());
    auto fields = core::json_object("method", method, "sessionId", session_id_of(params));
    // Registered before the write, since the answer may be routed on another thread before write()
    // returns. The id exists only from here on, so it joins the log fields afterwards.
    auto registered = pending_->request(method, std::move(params));
    fields["requestId"] = registered.pending.id();
    transport_.log("acp:request:write:start", fields);
    auto written = transport_.write(registered.request, write_deadline);
    if (!written) {
        transport_.log("acp:request:write:fail", std::move(fields));
        // A write time-out is recognised by its message text alone. It is replaced so that it
        // reads the same as an answer that did not come in time.
        auto error = written.error().message() == AcpProcessError::kWriteTimedOutMessage
            ? AgentClientError::local(AgentClientErrorCode::StreamFailure, timed_out_message(method))
            : std::move(written.error());
        // The caller gets no PendingRequest on this path, so the entry is failed here by its id.
        fail_request(registered.pending.id(), error.message());
        return std::unexpected(std::move(error));
    }
    transport_.log("acp:request:write:ok", std::move(fields));
    return std::move(registered.pending);
}

core::Result<nlohmann::json, AgentClientError> AcpRequestClient::request(std::string_view method, nlohmann::json params,
                                                                         std::stop_token stop) const
{
    // One time-out for the write and the answer together.
    const auto deadline = deadline_after(timeout_);
    // With a time-out of 30 s, a write that takes 10 s leaves 20 s for the answer.
    auto pending = start_request(method, std::move(params), deadline);
    if (!pending)
        return std::unexpected(std::move(pending.error()));
    auto outcome = pending->result_until(deadline, stop);
    // No outcome means a stop or the deadline. The stop is tested first, so a request that meets
    // both is reported as cancelled; an outcome already obtained wins over a stop.
    if (!outcome && stop.stop_requested()) {
        fail_request(pending->id(), kRequestCancelledMessage);
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::Cancelled, std::string(kRequestCancelledMessage)));
    }
    if (!outcome) {
        std::string message = timed_out_message(method);
        fail_request(pending->id(), message);
        return std::unexpected(AgentClientError::local(AgentClientErrorCode::StreamFailure, std::move(message)));
    }
    return to_result(std::move(*outcome));
}

core::Result<nlohmann::json, AgentClientError> AcpRequestClient::to_result(RequestOutcome outcome)
{
    if (outcome.result)
        return std::move(*outcome.result);
    return std::unexpected(normalize_acp_error(outcome.result.error(), outcome.failure_origin(),
                                               AgentClientErrorCode::StreamFailure, "ACP request failed"));
}

core::Result<void, AgentClientError> AcpRequestClient::notify(std::string_view method, nlohmann::json params) const
{
    // Built before params is moved into the message, and copied into both log entries.
    const nlohmann::json fields = {{"method", method}, {"sessionId", session_id_of(params)}};
    transport_.log("acp:notification:write:start", fields);
    // Never held behind a frame the agent has not taken yet (a cancel must not wait on the
    // prompt it cancels): it is queued, and only a failure known at once is reported.
    auto written = transport_.write(make_notification(method, std::move(params)), kWriteNoWait);
    transport_.log(written ? "acp:notification:write:ok" : "acp:notification:write:fail", fields);
    return written;
}

void AcpRequestClient::fail_request(std::uint64_t id, std::string_view message) const
{
    pending_->fail_request(id, message);
}

}  // namespace talvaro::agent_client
