/*
 * Brings up an agent session in two layers. start_session prepares the surroundings, builds the
 * connection and keeps it in the shared slot while start_acp_session talks to the agent over it;
 * the latter knows nothing of the client or its shared state. A failure once the connection exists
 * goes through abandon, which clears the slot and stops it. On success the slot stays filled until
 * session_lifecycle::activate empties it. Callers must serialise starts, as
 * prompt_recovery::restart does with start_mutex.
 */
#include "agent_client/acp/acp_agent_client/detail/session_startup.hpp"

#include "agent_client/acp/acp_agent_client/detail/rpc_factory.hpp"
#include "agent_client/acp/acp_agent_client/detail/spawn_environment.hpp"
#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/detail/acp_workspace.hpp"
#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "core/result.hpp"
#include "core/trace.hpp"
#include "domain/contracts/agent_type_diagnostic_name.hpp"

namespace talvaro::agent_client {

namespace acp_session_start {

namespace {

// The step's error, normalised, traced with the step's failure event.
AgentClientError fail(const std::string& name, std::string_view event, std::string_view context,
                      const AgentClientError& error)
{
    auto normalised = normalize_acp_error(error, AgentClientErrorCode::StreamFailure, context);
    // The title is the same for each step; the event field tells which one failed.
    core::Trace::warn("ACP session startup failed",
                      {{"subsystem", "acp"}, {"name", name}, {"event", event}, {"error", normalised.message()}});
    return normalised;
}

// A resumed session when the options name one, else a new one.
core::Result<std::string, AgentClientError> open_session(AcpRpc& rpc, const std::string& name,
                                                         const AcpStartOptions& options)
{
    // A failed resume ends the start; there is no fallback to a new session, so the caller never
    // gets an empty conversation in place of the one it named.
    if (options.resume_session_id) {
        core::Trace::debug("acp:session:resume:start", {{"subsystem", "acp"}, {"name", name}});
        AcpResumeSessionOptions resume{*options.resume_session_id, options.additional_directories,
                                       options.instructions,       options.working_directory,
                                       options.session_defaults,   options.instruction_mode};
        auto resumed = rpc.resume_session(resume);
        if (!resumed)
            return std::unexpected(fail(name, "acp:session:resume:fail", "Failed to resume", resumed.error()));
        // The id from the answer is used from here on, not the one that was asked for.
        return std::move(*resumed);
    }
    core::Trace::debug("acp:session:new:start", {{"subsystem", "acp"}, {"name", name}});
    // Filled by position, like the resume options above, which take the session id first and then
    // these same five values; a reordered member would need both changed.
    AcpNewSessionOptions fresh{options.additional_directories, options.instructions, options.working_directory,
                               options.session_defaults, options.instruction_mode};
    auto created = rpc.new_session(fresh);
    if (!created)
        return std::unexpected(fail(name, "acp:session:new:fail", "Failed to create", created.error()));
    return std::move(*created);
}

// A required mode is applied and confirmed, or the start fails; any other is only asked for, and
// a refusal is traced.
core::Result<void, AgentClientError> apply_session_mode(AcpRpc& rpc, const std::string& name,
                                                        const std::string& session_id, const std::string& mode,
                                                        bool required)
{
    if (!required) {
        if (auto set = rpc.set_session_mode(session_id, mode); !set) {
            auto normalised =
                normalize_acp_error(set.error(), AgentClientErrorCode::StreamFailure, "Failed to set mode");
            core::Trace::warn(
                "acp:session:mode:fail",
                {{"subsystem", "acp"}, {"name", name}, {"session_mode_id", mode}, {"error", normalised.message()}});
        }
        // Success even after a refusal: the session goes on in whatever mode the agent has it.
        return {};
    }
    if (auto set = rpc.set_session_mode(session_id, mode); !set)
        return std::unexpected(fail(name, "acp:session:mode:fail", "Failed to apply mode", set.error()));
    // An accepted mode request alone does not count as proof. The same mode is set once more as
    // the "mode" configuration option, because the answer to that request is what mode_confirmed
    // can inspect.
    auto confirmation = rpc.set_session_config_option(session_id, "mode", nlohmann::json(mode), std::nullopt);
    if (!confirmation)
        return std::unexpected(fail(name, "acp:session:mode:fail", "Failed to confirm", confirmation.error()));
    // The agent answered without an error, yet its answer does not show the mode. For the mode
    // "agent" the message ends in "did not confirm the required agent session mode."
    if (!mode_confirmed(*confirmation, mode))
        return std::unexpected(AgentClientError(AgentClientErrorCode::StreamFailure,
                                                name + " did not confirm the required " + mode + " session mode."));
    return {};
}

}  // namespace

core::Result<std::string, AgentClientError> start_acp_session(AcpRpc& rpc, const domain::AgentType& agent_type,
                                                              const AcpStartOptions& options)
{
    // Without a product this is empty and equals no product name, so both codex and mode_required
    // come out false.
    const auto product = agent_type.product ? std::optional(agent_type.product->name) : std::nullopt;
    const bool codex = product == domain::AgentProductName::Codex;
    // An unset mode also differs from "agent", so Codex is refused for a missing mode as well as
    // for a wrong one, before anything is sent to the agent.
    if (codex && options.session_mode_id != "agent")
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::StreamFailure, std::string(kCodexModeMessage)));
    // Codex has passed the check above, so its mode is set and is applied as required below.
    // Claude Code needs confirmation only if the options name a mode; for other products a mode is
    // just a wish.
    const bool mode_required =
        codex || (product == domain::AgentProductName::ClaudeCode && options.session_mode_id.has_value());
    const std::string name = domain::agent_type_diagnostic_name(agent_type);

    core::Trace::debug("acp:initialize:start", {{"subsystem", "acp"}, {"name", name}});
    if (auto initialized = rpc.initialize(); !initialized)
        return std::unexpected(fail(name, "acp:initialize:fail", "Failed to initialize", initialized.error()));
    core::Trace::debug("acp:initialize:ok", {{"subsystem", "acp"}, {"name", name}});

    auto session_id = TRY(open_session(rpc, name, options));
    if (options.session_mode_id)
        TRY(apply_session_mode(rpc, name, session_id, *options.session_mode_id, mode_required));
    return session_id;
}

}  // namespace acp_session_start

namespace session_startup {

namespace {

// Empties the slot when it still holds `rpc`, and stops the connection.
void abandon(const AcpAgentClient::Impl& client, const std::shared_ptr<AcpRpc>& rpc)
{
    auto& shared = client.shared();
    {
        std::lock_guard lock(shared.slot_mutex);
        // By now the slot may have been emptied or hold another connection, which must stay. The
        // connection given is stopped in either case, after the lock is released.
        if (shared.slot == rpc)
            shared.slot.reset();
    }
    core::discard(rpc->stop());
}

}  // namespace

// Used by start_session and by activate, so a stop gives the same error at both points; its
// Cancelled code makes may_recover refuse another try.
AgentClientError start_cancelled_error()
{
    return AgentClientError::local(AgentClientErrorCode::Cancelled, std::string(kSessionStartCancelledMessage));
}

// Passes only for an agent with a product and an empty list of common skills; a list with entries
// ends the start with an error. It runs first in start_session, when nothing has been prepared
// that would have to be released.
core::Result<void, AgentClientError> prepare_common_skills(const AcpAgentClient::Impl& client)
{
    const auto& product = client.agent_type().product;
    if (!product)
        return std::unexpected(rpc_factory::unavailable(client));
    const auto& options = client.options();
    if (options.common_skills.empty())
        return {};
    const bool assigned_workspace = options.sandbox_policy.has_value();
    return std::unexpected(AgentClientError::local(
        AgentClientErrorCode::UnavailableRuntime,
        "Failed to prepare common skills: common skills are not available in this build (product " +
            std::string(domain::debug_name(product->name)) +
            ", assigned workspace: " + (assigned_workspace ? "true" : "false") + ")"));
}

// The instructions are a parameter because they come out of the workspace preparation; the other
// values are read from the client's options. The initialisers follow the member order of
// AcpStartOptions.
AcpStartOptions start_options(const AcpAgentClient::Impl& client, std::optional<std::string> instructions)
{
    const auto& options = client.options();
    return AcpStartOptions{
        options.additional_directories(client.agent_type()),
        std::move(instructions),
        options.resume_session_id,
        options.working_directory,
        options.session_mode_id,
        AcpSessionDefaults{options.claude_code_session_defaults, options.disable_built_in_tools},
        options.instruction_mode,
    };
}

core::Result<std::pair<std::string, std::shared_ptr<AcpRpc>>, AgentClientError>
start_session(const AcpAgentClient::Impl& client, std::optional<std::string> instructions)
{
    TRY(prepare_common_skills(client));
    auto [command, environment] = TRY(spawn_environment::prepare(client));
    auto prepared = acp_workspace::prepare_workspace_instructions(client.agent_type(), client.options().sandbox_policy,
                                                                  instructions);
    if (!prepared) {
        // No connection exists yet whose exit callback could release what the product prepared, so
        // it is done by hand here.
        spawn_environment::release_prepared(client, environment);
        return std::unexpected(
            AgentClientError::local(AgentClientErrorCode::UnavailableRuntime,
                                    "Failed to prepare workspace instructions: " + prepared.error().message));
    }

    // The environment is moved away here, so release_prepared can no longer be used; from now on a
    // failure is handled by stopping the connection.
    auto rpc = rpc_factory::create(client, std::move(command), std::move(environment));
    auto& shared = client.shared();
    std::shared_ptr<AcpRpc> replaced;
    {
        std::lock_guard lock(shared.slot_mutex);
        // The connection goes into the slot before the stop flag is read: a stop that comes after
        // the check can still find it there.
        replaced = std::exchange(shared.slot, rpc);
    }
    // Starts are serialised, so a handle left here belongs to no running start: nothing would
    // ever stop its process.
    if (replaced)
        core::discard(replaced->stop());

    // Checked before initialize, the call that launches the process, so a stop requested during
    // the preparation launches none.
    if (shared.stop_requested.load(std::memory_order_acquire)) {
        abandon(client, rpc);
        return std::unexpected(start_cancelled_error());
    }
    const auto options = start_options(client, std::move(*prepared));
    auto session_id = acp_session_start::start_acp_session(*rpc, client.agent_type(), options);
    if (!session_id) {
        abandon(client, rpc);
        return std::unexpected(std::move(session_id.error()));
    }
    // The slot is left filled on purpose of the handover: activate stores the session first and
    // empties the slot after it.
    return std::pair{std::move(*session_id), std::move(rpc)};
}

}  // namespace session_startup

}  // namespace talvaro::agent_client
