/*
 * Builds a client around an agent process and turns each session operation into a JSON-RPC request
 * or notification. create() wires the parts together, and initialize() then starts the runtime and
 * checks the protocol version before sessions are opened. Opening or resuming a session also
 * registers it with the interaction requests, which cancel() later addresses by the same id.
 * Prompts go to the prompt part and model changes to the model selection, both built on the same
 * request client.
 */
#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"

#include "agent_client/acp/json_rpc/detail/prompt_routes.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::agent_client {

// is_number_unsigned() looks at how the JSON value is stored: a parsed 1 passes, while 1.0, "1"
// and -1 do not. A value built in C++ from a plain int is stored as signed and fails too, so a
// test should parse its input or use 1u.
core::Result<void, AgentClientError> validate_protocol_version(const nlohmann::json& result)
{
    if (result.is_object()) {
        auto it = result.find("protocolVersion");
        if (it != result.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == 1)
            return {};
    }
    return std::unexpected(
        AgentClientError(AgentClientErrorCode::UnsupportedCapability, std::string(kProtocolVersionMessage)));
}

bool mode_confirmed(const nlohmann::json& value, std::string_view mode_id)
{
    if (!value.is_object())
        return false;
    // A different "currentModeId" is no refusal: the search goes on to "configOptions". The
    // is_string() test must come before get_ref, which throws on another type.
    if (auto current = value.find("currentModeId");
        current != value.end() && current->is_string() && current->get_ref<const std::string&>() == mode_id)
        return true;
    auto options = value.find("configOptions");
    if (options == value.end() || !options->is_array())
        return false;
    // An empty array confirms nothing. For mode id "plan", {"id": "model", "currentValue": "plan"}
    // fails on its id, and {"id": "mode", "currentValue": "plan"} matches.
    return std::any_of(options->begin(), options->end(), [&](const nlohmann::json& option) {
        if (!option.is_object())
            return false;
        auto id = option.find("id");
        auto current = option.find("currentValue");
        return id != option.end() && *id == "mode" && current != option.end() && current->is_string() &&
            current->get_ref<const std::string&>() == mode_id;
    });
}

namespace acp_message {

nlohmann::json initialize_params()
{
    // The doubled braces matter: a list of pairs that each begin with a string becomes an object,
    // whereas {"form", {...}} alone in that place would become a two-element array.
    return {
        {"clientCapabilities",
         {{"elicitation", {{"form", nlohmann::json::object()}}},
          {"session", {{"configOptions", {{"boolean", nlohmann::json::object()}}}}}}},
        {"protocolVersion", 1},
    };
}

}  // namespace acp_message

std::shared_ptr<AcpJsonRpcClient> AcpJsonRpcClient::create(AcpProcessOptions options,
                                                           AcpInteractionRequests interactions,
                                                           ConnectionSettings connection, AcpRpcSettings settings)
{
    auto locations = std::make_shared<ToolCallLocations>();
    // The log and the task runner are taken out of the connection here because assemble() is given
    // the connection by move.
    auto log = logging::require_log(connection.log, "AcpJsonRpcClient");
    const auto task_runner = connection.task_runner;
    // Empty at first because the prompt part needs the request client and diagnostics, which are
    // only handed to the install callback.
    std::optional<AcpPromptRpc> prompt;
    const auto interaction_routes = interactions.route_installer();
    // Captures locals by reference, so it may only be called while assemble() runs. It has to have
    // run by the time assemble() returns, since *prompt is read right after.
    auto install = [&](const RpcComponentParts& parts, RouterRoutes& routes) {
        interaction_routes(parts, routes);
        prompt.emplace(parts.request_client, interactions, parts.diagnostics, log, task_runner, settings.prompt);
        // The update routes get the queue of this very prompt part, so that the chunks they
        // receive reach the replies it drains.
        prompt_routes::install(routes, locations, prompt->stream_queue());
    };
    auto components = rpc_components::assemble(std::move(options), std::move(connection), install);
    return std::make_shared<AcpJsonRpcClient>(std::move(components), std::move(*prompt), std::move(locations),
                                              std::move(interactions), settings, task_runner);
}

// Members are initialised in the order of their declaration, so components_ must stay declared
// before model_selection_, which reads it; the parameter has been moved from by then. Only the
// model change timeout is taken from the settings here, as create() has already passed on the
// prompt settings.
AcpJsonRpcClient::AcpJsonRpcClient(RpcComponents components, AcpPromptRpc prompt,
                                   std::shared_ptr<ToolCallLocations> locations, AcpInteractionRequests interactions,
                                   AcpRpcSettings settings, std::weak_ptr<core::TaskRunner> task_runner)
    : components_(std::move(components)), prompt_(std::move(prompt)), locations_(std::move(locations)),
      interactions_(std::move(interactions)), model_selection_(components_.request_client, components_.notifications,
                                                               std::move(task_runner), settings.model_change_timeout)
{
}

core::Result<void, AgentClientError> AcpJsonRpcClient::initialize()
{
    // The process must run before the handshake can be written to it. If a later step fails, this
    // method returns the error without calling stop().
    TRY(components_.runtime->start());
    auto result = TRY(components_.request_client.request("initialize", acp_message::initialize_params()));
    return validate_protocol_version(result);
}

core::Result<std::string, AgentClientError> AcpJsonRpcClient::new_session(const AcpNewSessionOptions& options)
{
    auto result =
        TRY(components_.request_client.request("session/new", acp_session_params::new_session_params(options)));
    // Only an object is searched. A missing or null id is refused below, but other types pass: a
    // numeric id such as 7 goes through value_string like a string does.
    auto id = result.is_object() ? result.find("sessionId") : result.end();
    // An id the agent never gave cannot name a session; going on would address "undefined".
    if (!result.is_object() || id == result.end() || id->is_null())
        return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure,
                                                "ACP session/new response did not include a sessionId"));
    auto session_id = value_string(*id);
    // Reached only with a usable id, so a failed "session/new" registers no session.
    interactions_.session_opened(session_id);
    return session_id;
}

core::Result<std::string, AgentClientError> AcpJsonRpcClient::resume_session(const AcpResumeSessionOptions& options)
{
    // The result's content is not read: success alone counts, and the id returned is the caller's
    // own.
    TRY(components_.request_client.request("session/resume", acp_session_params::resume_session_params(options)));
    interactions_.session_opened(options.session_id);
    return options.session_id;
}

core::Result<void, AgentClientError> AcpJsonRpcClient::set_session_mode(const std::string& session_id,
                                                                        const std::string& mode_id)
{
    // Success means that the agent answered without an error; the result is dropped and not
    // checked with mode_confirmed.
    TRY(components_.request_client.request("session/set_mode", {{"modeId", mode_id}, {"sessionId", session_id}}));
    return {};
}

core::Result<nlohmann::json, AgentClientError>
AcpJsonRpcClient::set_session_config_option(const std::string& session_id, const std::string& config_id,
                                            nlohmann::json value, std::optional<std::string> value_type)
{
    nlohmann::json params = {{"configId", config_id}, {"sessionId", session_id}, {"value", std::move(value)}};
    // Without a value type the "type" key is left out altogether rather than sent as null.
    if (value_type)
        params["type"] = *value_type;
    // The agent's result is returned as it came, so that a caller can look for the new mode in it
    // with mode_confirmed.
    return components_.request_client.request("session/set_config_option", std::move(params));
}

core::Result<ModelChange, AgentClientError> AcpJsonRpcClient::set_session_model(const std::string& session_id,
                                                                                const std::string& model_id,
                                                                                const std::string& reasoning_effort)
{
    return model_selection_.set_model(session_id, model_id, reasoning_effort);
}

ReplyStream AcpJsonRpcClient::prompt(const std::string& session_id, const std::string& text,
                                     std::optional<ActivitySender> activity)
{
    // Only the reply is kept; the rest of the operation is dropped when this statement ends.
    return prompt_operation(session_id, text, std::move(activity)).reply;
}

ReplyOperation AcpJsonRpcClient::prompt_operation(const std::string& session_id, const std::string& text,
                                                  std::optional<ActivitySender> activity)
{
    // A request that could not be written is reported through the operation itself; start_prompt
    // is the form that returns it as an error.
    return prompt_.prompt_operation(session_id, text, std::move(activity));
}

core::Result<ReplyOperation, AgentClientError> AcpJsonRpcClient::start_prompt(const std::string& session_id,
                                                                              const std::string& text,
                                                                              std::optional<ActivitySender> activity)
{
    return prompt_.start_prompt(session_id, text, std::move(activity));
}

core::Result<void, AgentClientError> AcpJsonRpcClient::cancel(const std::string& session_id)
{
    // Activity stops first, and so even when the notification below cannot be sent.
    prompt_.stream_queue().stop_activity(session_id);
    // A notification has no answer, so nothing here waits for the agent to confirm. If sending
    // fails, the session's interactions are left as they were.
    TRY(components_.request_client.notify("session/cancel", {{"sessionId", session_id}}));
    interactions_.cancel_session(session_id);
    return {};
}

core::Result<void, AgentClientError> AcpJsonRpcClient::stop()
{
    return components_.runtime->stop();
}

}  // namespace talvaro::agent_client
