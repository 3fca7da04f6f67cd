/*
 * Both creation calls pass through answer, which first records the request and then returns
 * whatever the given function makes. A test can read the record through requests while other
 * threads still create clients, because a mutex guards the list. The function itself runs outside
 * that lock.
 */
#pragma once

// An AgentClientFactory for tests: hands out what the given function makes and records every
// request (which of the two calls, and the options).

#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace talvaro::meeting_formation::testing {

class FakeAgentClientFactory final : public agent_client::AgentClientFactory {
public:
    using ClientResult = core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>;
    using Make = std::function<ClientResult(const domain::AgentType&, const agent_client::CreateAgentClientOptions&)>;

    struct Request {
        // True for a request that came through create_with_stored_api_key.
        bool stored_api_key = false;
        domain::AgentType agent_type;
        agent_client::CreateAgentClientOptions options;
    };

    explicit FakeAgentClientFactory(Make make) : make_(std::move(make)) {}

    ClientResult create(const domain::AgentType& agent_type,
                        agent_client::CreateAgentClientOptions options) const override
    {
        return answer(false, agent_type, std::move(options));
    }
    ClientResult create_with_stored_api_key(const domain::AgentType& agent_type,
                                            agent_client::CreateAgentClientOptions options) const override
    {
        return answer(true, agent_type, std::move(options));
    }

    std::vector<Request> requests() const
    {
        // The copy is made before the lock is released, so the caller's list does not change under
        // later requests.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    ClientResult answer(bool stored_api_key, const domain::AgentType& agent_type,
                        agent_client::CreateAgentClientOptions options) const
    {
        {
            // The inner block ends the lock before make_ runs, so make_ may itself call requests
            // or create without a deadlock. Calls to make_ can therefore overlap when several
            // threads create clients. The request is recorded first, so one that make_ answers
            // with an error is listed as well.
            std::lock_guard lock(mutex_);
            requests_.push_back(Request{stored_api_key, agent_type, options});
        }
        return make_(agent_type, options);
    }

    Make make_;
    // Mutable because the creation calls are const in the interface but still have to lock and
    // record.
    mutable std::mutex mutex_;
    mutable std::vector<Request> requests_;
};

}  // namespace talvaro::meeting_formation::testing
