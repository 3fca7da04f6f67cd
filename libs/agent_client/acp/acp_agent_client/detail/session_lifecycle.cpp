/*
 * Publishes a started session as the active one, empties the start slot and only then looks at the
 * stop flag, withdrawing the session if a stop was requested. The connection is thus held by the
 * slot or the session at each moment of the handover.
 */
#include "agent_client/acp/acp_agent_client/detail/session_lifecycle.hpp"

#include "agent_client/acp/acp_agent_client/detail/interaction_handlers.hpp"
#include "agent_client/acp/acp_agent_client/detail/session_startup.hpp"

namespace talvaro::agent_client::session_lifecycle {

core::Result<void, AgentClientError> activate(const AcpAgentClient::Impl& client, std::string session_id,
                                              std::shared_ptr<AcpRpc> rpc)
{
    auto& shared = client.shared();
    std::optional<ActiveSession> released;
    {
        std::lock_guard lock(shared.session_mutex);
        released = std::exchange(shared.session, ActiveSession{session_id, rpc});
    }
    // Dropped outside the lock, since this may destroy the previous connection.
    released.reset();
    std::shared_ptr<AcpRpc> slot;
    {
        std::lock_guard lock(shared.slot_mutex);
        slot = std::move(shared.slot);
        shared.slot.reset();
    }
    slot.reset();
    if (!shared.stop_requested.load(std::memory_order_acquire)) {
        interaction_handlers::register_context(client, session_id);
        // An interrupt meant for the previous session would otherwise keep may_recover false for
        // this one.
        shared.interrupt_requested.store(false, std::memory_order_release);
        return {};
    }
    std::optional<ActiveSession> taken;
    {
        std::lock_guard lock(shared.session_mutex);
        taken = std::exchange(shared.session, std::nullopt);
    }
    // Empty when someone else has already taken the session out.
    if (taken)
        core::discard(taken->rpc->stop());
    return std::unexpected(session_startup::start_cancelled_error());
}

}  // namespace talvaro::agent_client::session_lifecycle
