/*
 * Sends one session option over the connection and turns a call error into a
 * ModelSelectionFailure.
 */
#include "agent_runtimes/model_selection/detail/connection_calls.hpp"

namespace talvaro::agent_runtimes::model_selection {

core::Result<nlohmann::json, ModelSelectionFailure> set_option(agent_client::AcpRpc& rpc, const std::string& session_id,
                                                               const std::string& option_id, nlohmann::json value,
                                                               std::optional<std::string> value_type)
{
    auto answer = rpc.set_session_config_option(session_id, option_id, std::move(value), std::move(value_type));
    // Only the message is carried over; the failure's fields stay null, which sets it apart from a
    // confirmation failure with its reported values.
    if (!answer)
        return std::unexpected(ModelSelectionFailure{answer.error().message()});
    return std::move(*answer);
}

}  // namespace talvaro::agent_runtimes::model_selection
