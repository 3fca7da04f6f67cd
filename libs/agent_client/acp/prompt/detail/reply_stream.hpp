#pragma once

// The activity task of one prompt attempt: it waits for the response, flushes the queued
// updates, and publishes the reply result and the attempt's outcome.

#include "agent_client/acp/prompt/activity_forwarder.hpp"
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"
#include "agent_client/acp/prompt/detail/prompt_response.hpp"
#include "agent_client/agent_client.hpp"

#include <memory>
#include <optional>
#include <string>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_client {

namespace reply_stream {

struct DrainContext {
    AcpStreamQueue queue;
    std::string session_id;
    std::optional<ActivitySender> activity;
    std::shared_ptr<logging::MainLog> log;
    std::weak_ptr<core::TaskRunner> task_runner;
};

// Starts the prompt's activity task and returns the attempt's reply stream and outcome.
ReplyOperation drain_operation(DrainContext context, PromptResponse response);

}  // namespace reply_stream

}  // namespace talvaro::agent_client
