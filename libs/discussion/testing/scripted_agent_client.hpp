#pragma once

// An AgentClient for tests of message delivery: each prompt plays a script of reply chunks,
// errors and activity with delays, can hold its reply until it is interrupted, and ends with a
// scripted outcome. Records prompts and interrupts, and how many prompts ran at once. Scripts run
// as tasks of the given runner and end when it stops. Safe to use from several threads.

#include "agent_client/agent_client.hpp"
#include "core/task_runner.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::discussion::testing {

struct ScriptedStep {
    std::chrono::milliseconds delay{0};
    std::variant<std::string, agent_client::AgentClientError, agent_client::ActivityChunkFromAgent> item;
};

struct ScriptedReply {
    std::optional<agent_client::AgentClientError> send_error;
    std::vector<ScriptedStep> steps;
    // After the steps, nothing more is sent until the prompt is interrupted.
    bool hold_until_interrupt = false;
    // After the steps, nothing more is sent until the test opens the client's gate (or the prompt
    // is interrupted).
    bool wait_for_gate = false;
    // Sent once the prompt has been interrupted, before the reply ends.
    std::vector<std::string> after_interrupt;
    // The outcome when not interrupted (success when absent); an interrupted prompt ends its
    // reply with the error item Cancelled "Prompt interrupted", no done chunk, and that outcome.
    std::optional<agent_client::AgentClientError> outcome_error;
};

ScriptedStep chunk_step(std::string text, std::chrono::milliseconds delay = {});
ScriptedStep thought_step(std::string text, std::chrono::milliseconds delay = {});
ScriptedStep error_step(agent_client::AgentClientError error, std::chrono::milliseconds delay = {});

// Without a script a prompt answers "reply to <prompt>" and a done chunk.
ScriptedReply echo_reply(const std::string& prompt);

class ScriptedAgentClient final : public agent_client::AgentClient {
public:
    explicit ScriptedAgentClient(std::shared_ptr<core::TaskRunner> tasks);

    // Scripts are used by prompts in order.
    void script(ScriptedReply reply);
    // Makes the script of a prompt that finds no scripted reply (echo_reply by default).
    void set_fallback(std::function<ScriptedReply(const std::string& prompt)> fallback);

    const domain::AgentType& agent_type() const override { return agent_type_; }
    bool check_availability() override { return true; }
    core::Result<std::string, agent_client::AgentClientError> start(std::optional<std::string>) override
    {
        return std::string("scripted-session");
    }
    core::Result<void, agent_client::AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations&) override
    {
        return {};
    }
    core::Result<std::pair<agent_client::ReplyStream, agent_client::ActivityStream>, agent_client::AgentClientError>
    send(std::string prompt) override;
    core::Result<agent_client::AgentOperation, agent_client::AgentClientError>
    send_operation(std::string prompt) override;
    core::Result<void, agent_client::AgentClientError> interrupt() override;
    core::Result<void, agent_client::AgentClientError> stop() override { return {}; }

    // Lets every prompt waiting for the gate go on, now and later.
    void open_gate();

    // Makes the next interrupt fail with this error.
    void fail_next_interrupt(agent_client::AgentClientError error);

    std::vector<std::string> prompts() const;
    std::size_t interrupts() const;
    // Prompts whose script has ended (the reply stream's senders are gone).
    std::size_t finished() const;
    std::size_t max_running() const;
    bool wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_interrupts(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct ScriptStreams;
    void run_script(ScriptedReply reply, std::size_t epoch, ScriptStreams& streams, std::stop_token token);

    std::shared_ptr<core::TaskRunner> tasks_;
    domain::AgentType agent_type_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::deque<ScriptedReply> scripts_;
    std::function<ScriptedReply(const std::string&)> fallback_;
    std::vector<std::string> prompts_;
    std::size_t interrupts_ = 0;
    std::size_t finished_ = 0;
    std::size_t running_ = 0;
    std::size_t max_running_ = 0;
    bool gate_open_ = false;
    std::optional<agent_client::AgentClientError> interrupt_error_;
};

}  // namespace talvaro::discussion::testing
