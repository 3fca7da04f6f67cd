#pragma once

// The scripted AgentClient for tests of what drives agent clients. Start, model selection and stop
// answer as an AgentScript says; each prompt plays a ScriptedReply of reply chunks, errors, activity
// and actions with delays, can hold its reply until it is interrupted or a gate opens, and ends
// with a scripted outcome. A reply asked for with send() is played in the thread that reads it; one
// asked for with send_operation() is played as a task of the given runner and ends when the runner
// stops. Records every call, the prompts, interrupts and stops, and how many prompts ran at once.
// Safe to use from several threads.

#include "agent_client/agent_client.hpp"
#include "core/task_runner.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::agent_client::testing {

// Runs when the reply reaches it, in the thread that plays the reply.
using ScriptedAction = std::function<void()>;

struct ScriptedStep {
    std::chrono::milliseconds delay{0};
    std::variant<std::string, AgentClientError, ActivityChunkFromAgent, ScriptedAction> item;
};

struct ScriptedReply {
    std::optional<AgentClientError> send_error{};
    std::vector<ScriptedStep> steps{};
    // After the steps, nothing more is sent until the prompt is interrupted.
    bool hold_until_interrupt = false;
    // After the steps, nothing more is sent until the test opens the client's gate (or the prompt
    // is interrupted).
    bool wait_for_gate = false;
    // Sent once the prompt has been interrupted, before the reply ends.
    std::vector<std::string> after_interrupt{};
    // The outcome when not interrupted (success when absent); an interrupted prompt ends its
    // reply with the error item Cancelled "Prompt interrupted", no done chunk, and that outcome.
    std::optional<AgentClientError> outcome_error{};
};

ScriptedStep chunk_step(std::string text, std::chrono::milliseconds delay = {});
ScriptedStep thought_step(std::string text, std::chrono::milliseconds delay = {});
ScriptedStep error_step(AgentClientError error, std::chrono::milliseconds delay = {});
ScriptedStep action_step(ScriptedAction action, std::chrono::milliseconds delay = {});

// Without a script a prompt answers "reply to <prompt>" and a done chunk.
ScriptedReply echo_reply(const std::string& prompt);

// How the client answers everything but a prompt's reply, and the replies of its first prompts.
struct AgentScript {
    std::string session_id = "session-1";
    std::optional<AgentClientError> start_error{};
    std::optional<AgentClientError> model_error{};
    std::optional<AgentClientError> stop_error{};
    // Runs inside start(); its error (if any) is start's answer.
    std::function<std::optional<AgentClientError>()> on_start{};
    // start() waits until stop() is called, then fails with "stopped while starting".
    bool start_blocks_until_stop = false;
    // Runs inside set_model_selection(), after the call is recorded.
    std::function<void()> on_model_selection{};
    // Used by the first prompts in order, as if given to script().
    std::vector<ScriptedReply> replies{};
};

class ScriptedAgentClient final : public AgentClient {
public:
    // Without a runner, send_operation() is refused; send() needs none.
    explicit ScriptedAgentClient(std::shared_ptr<core::TaskRunner> tasks);
    ScriptedAgentClient(domain::AgentType agent_type, AgentScript script,
                        std::shared_ptr<core::TaskRunner> tasks = nullptr);
    ~ScriptedAgentClient() override;

    // Scripts are used by prompts in order.
    void script(ScriptedReply reply);
    // Makes the script of a prompt that finds no scripted reply (echo_reply by default).
    void set_fallback(std::function<ScriptedReply(const std::string& prompt)> fallback);

    const domain::AgentType& agent_type() const override { return agent_type_; }
    bool check_availability() override { return true; }
    core::Result<std::string, AgentClientError> start(std::optional<std::string> instructions) override;
    core::Result<void, AgentClientError>
    set_model_selection(const domain::SupportedModelConfigurations& selection) override;
    core::Result<std::pair<ReplyStream, ActivityStream>, AgentClientError> send(std::string prompt) override;
    core::Result<AgentOperation, AgentClientError> send_operation(std::string prompt) override;
    core::Result<void, AgentClientError> interrupt() override;
    core::Result<void, AgentClientError> stop() override;

    // Lets every prompt waiting for the gate go on, now and later.
    void open_gate();

    // Makes the next interrupt fail with this error.
    void fail_next_interrupt(AgentClientError error);

    // "start", "set_model_selection", "send", "stop" in the order they came (either way of sending
    // counts as "send").
    std::vector<std::string> calls() const;
    std::size_t stops() const;
    std::optional<std::string> start_instructions() const;
    std::optional<domain::SupportedModelConfigurations> selection() const;
    std::vector<std::string> prompts() const;
    std::size_t interrupts() const;
    // Prompts whose script has ended (the reply stream's senders are gone).
    std::size_t finished() const;
    std::size_t max_running() const;
    // Waits until start() has been entered.
    bool wait_started(std::chrono::milliseconds timeout) const;
    // Waits until stop() has been called.
    bool wait_stopped(std::chrono::milliseconds timeout) const;
    bool wait_for_prompts(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_interrupts(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct State;
    class ReplyPlayer;

    // Records the prompt and picks its script; the interrupt count at that moment is the epoch a
    // later interrupt is seen against.
    std::pair<ScriptedReply, std::size_t> take_reply(std::string prompt);

    domain::AgentType agent_type_;
    AgentScript script_;
    std::shared_ptr<core::TaskRunner> tasks_;
    // Shared with the replies in flight, which may outlive the client.
    std::shared_ptr<State> state_;
};

}  // namespace talvaro::agent_client::testing
