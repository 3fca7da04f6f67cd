#pragma once

// The reply stream of one prompt attempt.

#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/agent_client.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace talvaro::agent_client {

namespace reply_reader {

// The reply stream of one attempt: the queued chunks as they come, then the final chunk or the
// error that ended the attempt. It waits on the stream and the reply result themselves, so a
// reader can wait for it beside other sources; dropping it lets the stream keep no more text.
ReplyStream read_reply(std::shared_ptr<StreamUpdates> stream, std::string session_id, OperationOutcome reply_result,
                       std::chrono::milliseconds interval);

}  // namespace reply_reader

}  // namespace talvaro::agent_client
