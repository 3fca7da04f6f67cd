#pragma once

// A scripted AgentClient for tests of what drives agent clients: answers start, model selection
// and prompts as told, records every call, and can hold a start until the client is stopped.
// Safe to use from several threads.

#include "agent_client/agent_client.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agents::testing {

struct FakeAgentScript {
    std::string session_id = "session-1";
    std::optional<agent_client::AgentClientError> start_error;
    std::optional<agent_client::AgentClientError> model_error;
    std::optional<agent_client::AgentClientError> send_error;
    std::optional<agent_client::AgentClientError> stop_error;
    // The setup reply's chunks, then the closing chunk (done) unless `reply_error` ends it.
    std::vector<std::string> reply_chunks = {"Ready."};
    std::optional<agent_client::AgentClientError> reply_error;
    // Runs inside start(); its error (if any) is start's answer.
    std::function<std::optional<agent_client::AgentClientError>()> on_start;
    // start() waits until stop() is called, then fails with "stopped while starting".
    bool start_blocks_until_stop = false;
    // Runs inside set_model_selection(), after the call is recorded.
    std::function<void()> on_model_selection;
    // Runs while the setup reply is read, before its last item is given.
    std::function<void()> on_reply_end;
};

class FakeAgentClient final : public agent_client::AgentClient {
public:
    FakeAgentClient(domain::AgentType agent_type, FakeAgentScript script);

    const domain::AgentType& agent_type() const override { return agent_type_; }
    bool check_availability() override { return true; }
    core::Result<std::string, agent_client::AgentClientError> start(std::optional<std::string> instructions) override;
    core::Result<void, agent_client::AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations& selection) override;
    core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, agent_client::AgentClientError>
    send(std::string prompt) override;
    core::Result<agent_client::AgentOperation, agent_client::AgentClientError>
    send_operation(std::string prompt) override;
    core::Result<void, agent_client::AgentClientError> interrupt() override { return {}; }
    core::Result<void, agent_client::AgentClientError> stop() override;

    // "start", "set_model_selection", "send", "stop" in the order they came.
    std::vector<std::string> calls() const;
    std::size_t stops() const;
    std::optional<std::string> start_instructions() const;
    std::vector<std::string> prompts() const;
    std::optional<domain::SupportedModelConfigurations> selection() const;
    // Waits until start() has been entered.
    bool wait_started(std::chrono::milliseconds timeout) const;
    // Waits until stop() has been called.
    bool wait_stopped(std::chrono::milliseconds timeout) const;

private:
    domain::AgentType agent_type_;
    FakeAgentScript script_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::size_t stops_ = 0;
    bool started_ = false;
    std::optional<std::string> start_instructions_;
    std::vector<std::string> prompts_;
    std::optional<domain::SupportedModelConfigurations> selection_;
};

}  // namespace talvaro::agents::testing
