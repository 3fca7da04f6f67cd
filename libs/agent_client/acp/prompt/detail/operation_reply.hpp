#pragma once

// The reply of an operation over its attempts.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"

namespace talvaro::agent_client {

namespace operation_reply {

// The reply of an operation over its attempts: each attempt's chunks in turn, its error items
// dropped, the final chunk held back until the operation's outcome is known, and the
// operation's error as the last item.
ReplyStream read_attempts(core::Receiver<ReplyStream> attempts, OperationOutcome outcome);

}  // namespace operation_reply

}  // namespace talvaro::agent_client
