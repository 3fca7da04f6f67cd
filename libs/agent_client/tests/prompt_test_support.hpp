/*
 * Runs an AcpJsonRpcClient against a scripted fake agent, so that a test can look at both ends of
 * the connection. A test puts its scenario together from the JSON builders at the end, passes it
 * to the wrapper, drives the client, and then reads what reached the agent back from a file in a
 * temporary folder. Messages can be polled for, since one may arrive after the call that caused
 * it. The collect functions drain a reply or activity stream into a vector.
 */
#pragma once

// An AcpJsonRpcClient over the fake agent, with a capturing main log and the agent's input at hand.

#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "core/task_runner.hpp"
#include "fake_agent_support.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace talvaro::agent_client::prompt_testing {

// Keeps every permission request that reaches the Host side, unanswered.
class HeldPermissions {
public:
    // The handler captures `this`, so this object has to outlive whatever was given the handler.
    // The responder is neither called nor stored.
    std::shared_ptr<const PermissionHandler> handler()
    {
        return std::make_shared<const PermissionHandler>([this](AgentPermissionRequest request, PermissionResponder) {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        });
    }
    std::size_t count() const
    {
        // Pairs with the lock in the handler, so the count can be polled while requests are still
        // coming in.
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<AgentPermissionRequest> requests_;
};

class FakeRpc {
public:
    explicit FakeRpc(const nlohmann::json& scenario, AcpRpcSettings settings = {},
                     std::shared_ptr<const PermissionHandler> permissions = nullptr)
        : log_(std::make_shared<logging::CapturingMainLog>()), interactions_(std::move(permissions), nullptr, log_),
          client_(AcpJsonRpcClient::create(
              testing::fake_agent(scenario, dir_.path()), interactions_,
              ConnectionSettings{log_, [](std::string_view) { return std::nullopt; }, std::chrono::seconds(20), tasks_},
              settings))
    {
    }
    // Stopping is explicit because a test may still hold a copy from shared(); letting go of
    // client_ alone would then not end the client.
    ~FakeRpc() { core::discard(client_->stop()); }

    AcpJsonRpcClient& client() { return *client_; }
    const std::shared_ptr<AcpJsonRpcClient>& shared() const { return client_; }
    const std::shared_ptr<core::TaskRunner>& tasks() const { return tasks_; }
    logging::CapturingMainLog& log() { return *log_; }
    const AcpInteractionRequests& interactions() const { return interactions_; }

    // Every message the agent has received so far.
    std::vector<nlohmann::json> received() const
    {
        std::vector<nlohmann::json> messages;
        std::istringstream lines(testing::read_file(dir_.path() / "received.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            // With exceptions switched off a bad line gives a discarded value. A last line that is
            // only half written is skipped here and found whole by a later call.
            auto value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded())
                messages.push_back(std::move(value));
        }
        return messages;
    }
    // Rereads the file on each call and returns the first match in arrival order, so a repeated
    // method yields its earliest message.
    std::optional<nlohmann::json> received_method(std::string_view method) const
    {
        for (auto& message : received()) {
            if (message.value("method", std::string()) == method)
                return message;
        }
        return std::nullopt;
    }
    std::optional<nlohmann::json> wait_for_method(std::string_view method) const
    {
        // Holds the result of the latest poll, so a method that never turns up gives nullopt
        // instead of failing here.
        std::optional<nlohmann::json> found;
        testing::eventually([&] { return (found = received_method(method)).has_value(); });
        return found;
    }

private:
    // The connection's runner, first so that it goes last: its tasks end before it.
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    // client_ is declared last because its initializer uses the folder, the log, the interactions
    // and the runner. Destruction runs the other way, so the client's pointer is released while
    // those still exist.
    testing::TempDir dir_;
    std::shared_ptr<logging::CapturingMainLog> log_;
    AcpInteractionRequests interactions_;
    std::shared_ptr<AcpJsonRpcClient> client_;
};

// Returns once next() yields nothing, so the stream must come to an end or the test hangs here.
inline std::vector<ReplyItem> collect(ReplyStream& stream)
{
    std::vector<ReplyItem> items;
    while (auto item = stream.next())
        items.push_back(std::move(*item));
    return items;
}

inline std::vector<ActivityChunkFromAgent> collect(ActivityStream& stream)
{
    std::vector<ActivityChunkFromAgent> items;
    while (auto item = stream.next())
        items.push_back(std::move(*item));
    return items;
}

// The version is JSON, not an int, so a scenario can also answer with a string or null.
inline nlohmann::json initialize_rule(nlohmann::json version = 1)
{
    return {{"method", "initialize"},
            {"result", {{"protocolVersion", std::move(version)}, {"agentCapabilities", nlohmann::json::object()}}}};
}

inline nlohmann::json new_session_rule(std::string session_id = "s1")
{
    return {{"method", "session/new"}, {"result", {{"sessionId", std::move(session_id)}}}};
}

inline nlohmann::json update(const std::string& session_id, nlohmann::json body)
{
    return {{"notify", "session/update"}, {"params", {{"sessionId", session_id}, {"update", std::move(body)}}}};
}

inline nlohmann::json message_chunk(const std::string& text, std::optional<std::string> message_id = std::nullopt)
{
    nlohmann::json body = {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
    // Without an id the key is left out altogether; it is not written as null.
    if (message_id)
        body["messageId"] = *message_id;
    return body;
}

}  // namespace talvaro::agent_client::prompt_testing
