/*
 * Connects the agent's permission requests and questions to the Host's handlers. The installer
 * builds one table per kind around the connection's responder, gives a copy to the route it
 * registers for that method, and keeps the table in the shared state for calls such as
 * cancel_session. Both tables receive the same list of opened sessions. Before the installer has
 * run there are no tables, so cancelling does nothing and the pending count is zero.
 */
#include "agent_client/acp/detail/acp_interaction_requests.hpp"

#include "agent_client/acp/detail/acp_permission_message.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace talvaro::agent_client {

namespace {

class PermissionRequestRoute final : public AgentRequestHandler {
public:
    explicit PermissionRequestRoute(AcpPermissionRequests table) : table_(std::move(table)) {}

    Disposition handle(const RpcMessageView& message) override
    {
        // Parsed before the table is touched: unreadable params leave no entry behind and are
        // reported to the caller through the disposition.
        auto request = permission_request_from(message);
        if (!request)
            return Disposition::UnreadableParams;
        table_.add(std::move(*request));
        return Disposition::Taken;
    }

private:
    AcpPermissionRequests table_;
};

class ElicitationRoute final : public AgentRequestHandler {
public:
    explicit ElicitationRoute(AcpElicitationRequests table) : table_(std::move(table)) {}

    // Every question is answered here, or left unanswered for want of an id to answer.
    Disposition handle(const RpcMessageView& message) override
    {
        table_.receive(message);
        return Disposition::Taken;
    }

private:
    AcpElicitationRequests table_;
};

}  // namespace

// Shared by the copies of the owner and by the installer's closure. The mutex guards the two
// optional tables; the handlers, log and session list are set during construction and not
// reassigned afterwards, so they are read without it.
struct AcpInteractionRequests::State {
    std::shared_ptr<const PermissionHandler> permission_handler;
    std::shared_ptr<const QuestionHandler> question_handler;
    std::shared_ptr<logging::MainLog> log;
    std::shared_ptr<AcpOpenedSessions> sessions = std::make_shared<AcpOpenedSessions>();

    mutable std::mutex mutex;
    std::optional<AcpPermissionRequests> permissions;
    std::optional<AcpElicitationRequests> questions;
};

AcpInteractionRequests::AcpInteractionRequests(std::shared_ptr<const PermissionHandler> permission_handler,
                                               std::shared_ptr<const QuestionHandler> question_handler,
                                               std::shared_ptr<logging::MainLog> log)
    : state_(std::make_shared<State>())
{
    state_->permission_handler = std::move(permission_handler);
    state_->question_handler = std::move(question_handler);
    state_->log = logging::require_log(std::move(log), "AcpInteractionRequests");
}

RouteInstaller AcpInteractionRequests::route_installer() const
{
    // Captures the state rather than `this`, so the installer may run after the object that made
    // it is gone.
    return [state = state_](const RpcComponentParts& parts, RouterRoutes& routes) {
        // The callback owns a copy of the responder, since an answer may be sent long after this
        // call, while `parts` is only a reference.
        auto send = [responder = parts.responder](const AcpRequestId& id, nlohmann::json result) {
            responder.send_result(id, std::move(result));
        };
        AcpPermissionRequests permissions(send, state->permission_handler, state->sessions, state->log);
        AcpElicitationRequests questions(send, state->question_handler, state->sessions);
        // Replaces a route already registered for the method, where a plain insert would keep the
        // old one.
        routes.agent_requests.insert_or_assign(std::string(kRequestPermissionMethod),
                                               std::make_shared<PermissionRequestRoute>(permissions));
        routes.agent_requests.insert_or_assign(std::string(kElicitationCreateMethod),
                                               std::make_shared<ElicitationRoute>(questions));
        // Covers just the two assignments. The routes were given copies, so the originals can be
        // moved here. A second run would replace both tables, and cancel_session would then look
        // only at the newer one.
        std::lock_guard lock(state->mutex);
        state->permissions = std::move(permissions);
        state->questions = std::move(questions);
    };
}

void AcpInteractionRequests::session_opened(std::string session_id) const
{
    state_->sessions->add(std::move(session_id));
}

const std::shared_ptr<AcpOpenedSessions>& AcpInteractionRequests::opened_sessions() const
{
    return state_->sessions;
}

void AcpInteractionRequests::cancel_session(std::string_view session_id) const
{
    // Works on a copy taken under the mutex and used after its release, so code reached from the
    // cancelling can call back into this object without a deadlock. Questions are not touched.
    if (auto table = permission_requests())
        table->cancel_session(session_id);
}

std::size_t AcpInteractionRequests::pending_count(std::string_view session_id) const
{
    auto table = permission_requests();
    // Zero means either that no routes are installed or that the session has no pending permission
    // request; questions are not counted.
    return table ? table->pending_count(session_id) : 0;
}

std::optional<AcpPermissionRequests> AcpInteractionRequests::permission_requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->permissions;
}

std::optional<AcpElicitationRequests> AcpInteractionRequests::question_requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->questions;
}

}  // namespace talvaro::agent_client
