#pragma once

// What every other subsystem sees of an agent connection: the client interface, the chunks that
// flow back from an agent, and the shapes of one running operation.

#include "agent_client/agent_activity.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_stream.hpp"
#include "core/result.hpp"
#include "core/watch.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace talvaro::agent_client {

// One piece of a reply. Only the final chunk of a successful turn has `done` set, and its
// `delta` is empty.
struct ReplyChunkFromAgent {
    std::string delta;
    bool done = false;

    friend bool operator==(const ReplyChunkFromAgent&, const ReplyChunkFromAgent&) = default;
};

using ReplyItem = core::Result<ReplyChunkFromAgent, AgentClientError>;
using ReplyStream = AgentStream<ReplyItem>;
using ActivityStream = AgentStream<ActivityChunkFromAgent>;

// Success (no value) or the operation's error.
using OperationResult = core::Result<void, AgentClientError>;
// Absent while the operation runs; once present it never changes.
using OutcomeValue = std::optional<OperationResult>;
using OperationOutcome = core::WatchReceiver<OutcomeValue>;
using OutcomePublisher = core::WatchSender<OutcomeValue>;

struct ReplyOperation {
    ReplyStream reply;
    OperationOutcome outcome;
    // Whether the agent has sent reply text so far, as the producer knows it, whether or not
    // anyone read the reply. Without it the operation counts as having sent none.
    std::function<bool()> sent_text;
};

struct AgentOperation {
    ReplyStream reply;
    ActivityStream activity;
    OperationOutcome outcome;
};

// Shared across tasks; implementations guard their session state themselves.
class AgentClient {
public:
    virtual ~AgentClient() = default;

    virtual const domain::AgentType& agent_type() const = 0;
    virtual bool check_availability() = 0;
    // Starts the agent process and its session; gives the agent's session id.
    virtual core::Result<std::string, AgentClientError> start(std::optional<std::string> instructions) = 0;
    virtual core::Result<void, AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations& selection) = 0;
    virtual core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> send(std::string prompt) = 0;
    virtual core::Result<AgentOperation, AgentClientError> send_operation(std::string prompt) = 0;
    virtual core::Result<void, AgentClientError> interrupt() = 0;
    virtual core::Result<void, AgentClientError> stop() = 0;
};

}  // namespace talvaro::agent_client
