/*
 * Adapts a prompt's tool-call locations and its reply stream to the router's hook interfaces and
 * puts them into the route lists. The amender and the recorder share one ToolCallLocations, so
 * what the recorder takes from session updates is at hand when the amender completes a permission
 * request. The stream consumer queues updates quietly and announces them at the end of the batch.
 */
#include "agent_client/acp/json_rpc/detail/prompt_routes.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client::prompt_routes {

namespace {

class LocationsAmender final : public IncomingMessageAmender {
public:
    explicit LocationsAmender(std::shared_ptr<ToolCallLocations> locations) : locations_(std::move(locations)) {}
    void amend(nlohmann::json& value) override { locations_->complete_permission(value); }

private:
    std::shared_ptr<ToolCallLocations> locations_;
};

class LocationsRecorder final : public SessionUpdateConsumer {
public:
    explicit LocationsRecorder(std::shared_ptr<ToolCallLocations> locations) : locations_(std::move(locations)) {}
    void receive_session_update(const nlohmann::json& params) override { locations_->record(params); }
    void receive_update(const SessionUpdate& update) override { locations_->record(update); }

private:
    std::shared_ptr<ToolCallLocations> locations_;
};

class StreamQueueConsumer final : public SessionUpdateConsumer {
public:
    explicit StreamQueueConsumer(AcpStreamQueue queue) : queue_(std::move(queue)) {}
    // The reply reader wakes once per batch of lines, not once per chunk.
    void receive_session_update(const nlohmann::json& params) override
    {
        // Only end_of_batch() announces, so this form too relies on the batch being ended after
        // it.
        queue_.receive_update_quietly(SessionUpdate::read(params));
    }
    void receive_update(const SessionUpdate& update) override { queue_.receive_update_quietly(update); }
    void end_of_batch() override { queue_.announce_updates(); }

private:
    AcpStreamQueue queue_;
};

}  // namespace

void install(RouterRoutes& routes, std::shared_ptr<ToolCallLocations> locations, AcpStreamQueue stream_queue)
{
    // The position in the lists sets the order. With a diagnostics consumer already present, the
    // result is recorder, diagnostics, stream; appending the recorder instead would let the
    // diagnostics run before the locations are recorded.
    routes.amenders.insert(routes.amenders.begin(), std::make_shared<LocationsAmender>(locations));
    routes.session_update_consumers.insert(routes.session_update_consumers.begin(),
                                           std::make_shared<LocationsRecorder>(locations));
    routes.session_update_consumers.push_back(std::make_shared<StreamQueueConsumer>(std::move(stream_queue)));
}

}  // namespace talvaro::agent_client::prompt_routes
