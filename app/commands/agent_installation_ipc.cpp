/*
 * Connects the installation and provider sign-in commands to the service or router held in one
 * shared command state. A body first asks the state for the object it needs and leaves with an
 * error reply when that pointer is null; only then does it read its arguments, make the call and
 * turn the answer into JSON. The state is fixed once bound, so a failed start-up yields the same
 * error for as long as the commands stay bound.
 */
#include "commands/agent_installation_ipc.hpp"

#include "agent_installation/installation/ipc.hpp"

namespace talvaro::commands {
namespace {

// The arguments were checked against their types before the body runs; these reads cannot fail.
domain::AgentProvider provider_argument(const CommandArguments& arguments)
{
    // value() unwraps the reader's result with no error path of its own, so a command that uses
    // this helper must have "provider" among its checked arguments.
    return domain::read_agent_provider(arguments.at("provider")).value();
}

domain::AgentMeetingMemberNameAndProduct member_argument(const CommandArguments& arguments)
{
    return domain::read_agent_meeting_member_name_and_product(arguments.at("member")).value();
}

agent_installation::AgentInstallationRequest request_argument(const CommandArguments& arguments)
{
    return agent_installation::read_agent_installation_request(arguments.at("request")).value();
}

// Every answer of the installation service and the router is a record with its own JSON writer.
template <class Record>
nlohmann::ordered_json record_json(const Record& record)
{
    nlohmann::ordered_json out;
    // The unqualified call finds the writer in the record's own namespace through
    // argument-dependent lookup. A new answer type therefore needs a to_json there that accepts an
    // ordered_json, which keeps the keys in the order they are written.
    to_json(out, record);
    return out;
}

using State = std::shared_ptr<const AgentInstallationCommandState>;
using Router = agent_installation::InstallationRouter;

// The service a command calls, or the unavailable answer.
template <class Service>
core::Result<Service*, CommandError> available(const std::shared_ptr<Service>& service,
                                               const AgentInstallationCommandState& state)
{
    if (!service)
        return std::unexpected(state.unavailable());
    // The pointer is borrowed: the state keeps ownership, so the caller must hold the state for as
    // long as it uses the service.
    return service.get();
}

// Binds a provider command: the router or the unavailable answer, never both.
template <class Call>
void bind_router_command(CommandDispatcher& dispatcher, std::string_view name, State state, Call call)
{
    // The closure owns a share of the state, which keeps the router alive while a body runs. It is
    // not mutable, so `call` must be callable as const.
    dispatcher.bind(
        name, [state = std::move(state), call = std::move(call)](const CommandArguments& arguments) -> CommandReply {
            // TRY returns the error from the body at once, so `call` can take the router by
            // reference and needs no null check.
            auto* router = TRY(available(state->router, *state));
            return call(*router, arguments);
        });
}

}  // namespace

// Both service pointers stay null, so each command bound to this state answers with the kept text.
// The detailed error goes to the log alone; the interface sees the fixed sentence.
AgentInstallationCommandState AgentInstallationCommandState::failed_at_start_up(logging::MainLog& log,
                                                                                std::string_view error)
{
    log.error("Failed to initialize Agent Installation", {{"subsystem", "agent-installation"}, {"error", error}});
    return AgentInstallationCommandState{std::string(kAgentInstallationNotInitialized), nullptr, nullptr};
}

CommandError AgentInstallationCommandState::unavailable() const
{
    // The fallback serves a state that has a null service but no recorded start-up failure.
    return CommandError{start_up_failure.value_or(std::string(kAgentInstallationUnavailable))};
}

// Each closure takes its own copy of the state pointer, so the caller may drop its handle after
// binding.
void bind_installation_commands(CommandDispatcher& dispatcher, State state)
{
    dispatcher.bind("get_agent_installation_status", [state](const CommandArguments& arguments) -> CommandReply {
        auto* installation = TRY(available(state->installation, *state));
        // The consent is the installer's business at install time only.
        return record_json(installation->get_status(request_argument(arguments).agent_product));
    });
    dispatcher.bind("install_agent", [state](const CommandArguments& arguments) -> CommandReply {
        auto* installation = TRY(available(state->installation, *state));
        const auto request = request_argument(arguments);
        agent_installation::AgentInstallationInstallOptions options;
        // The answer is copied out of the request, so the callback does not depend on the local
        // `request` and gives the same consent whenever the installer asks for it.
        options.consent = [consent = request.consent] { return consent; };
        return record_json(installation->install(request.agent_product, std::move(options)));
    });
    bind_router_command(dispatcher, "get_provider_availability", state,
                        [](Router& router, const CommandArguments& arguments) {
                            return record_json(router.get_availability(provider_argument(arguments)));
                        });
    bind_router_command(
        dispatcher, "get_provider_status", state, [](Router& router, const CommandArguments& arguments) {
            return record_json(router.get_status(member_argument(arguments), provider_argument(arguments)));
        });
    bind_router_command(dispatcher, "get_provider_auth_status", state,
                        [](Router& router, const CommandArguments& arguments) {
                            return record_json(router.get_auth_status(provider_argument(arguments)));
                        });
    bind_router_command(dispatcher, "login_provider", state, [](Router& router, const CommandArguments& arguments) {
        // A shutdown of the task runner ends a sign-in program still running.
        return record_json(router.login(member_argument(arguments), provider_argument(arguments), arguments.stop()));
    });
    bind_router_command(dispatcher, "cancel_provider_login", state,
                        [](Router& router, const CommandArguments& arguments) {
                            // The sign-in to end is named by its provider alone, without the
                            // member that login_provider takes. There is no record to report, so
                            // the reply is JSON null.
                            router.cancel_login(provider_argument(arguments));
                            return nlohmann::ordered_json(nullptr);
                        });
    bind_router_command(dispatcher, "logout_provider", state, [](Router& router, const CommandArguments& arguments) {
        return record_json(router.logout(provider_argument(arguments), arguments.stop()));
    });
    bind_router_command(
        dispatcher, "login_provider_with_api_key", state, [](Router& router, const CommandArguments& arguments) {
            // Handed on as received; this layer writes the key nowhere.
            return record_json(router.login_with_api_key(member_argument(arguments), provider_argument(arguments),
                                                         arguments.at("apiKey").get<std::string>()));
        });
}

}  // namespace talvaro::commands
