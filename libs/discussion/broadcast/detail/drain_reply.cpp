/*
 * Waits out a delivery whose content nobody needs: received items are discarded one by one until
 * the reply channel closes, which counts as success, while a failed start or the first failed item
 * ends the call with that error.
 */
#include "discussion/broadcast/detail/drain_reply.hpp"

namespace talvaro::discussion::broadcast {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;

core::Result<void, AgentClientError> drain_operation(core::Result<DeliveryOperation, AgentClientError> result,
                                                     std::stop_token token)
{
    if (!result)
        return std::unexpected(std::move(result.error()));
    {
        // Nobody watches a drained response's activity.
        auto unwatched = std::move(result->activity);
    }
    for (;;) {
        auto item = result->reply.recv(token);
        if (!item) {
            if (item.error() == core::RecvError::Closed)
                return {};
            return std::unexpected(AgentClientError::local(AgentClientErrorCode::Cancelled, "Message abandoned"));
        }
        // The outer result says whether something was received, this inner one whether the item
        // itself is an error.
        if (!*item)
            return std::unexpected(std::move(item->error()));
    }
}

}  // namespace talvaro::discussion::broadcast
