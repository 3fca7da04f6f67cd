/*
 * Assembles one JSON description of the interface, made of type declarations, commands and events.
 * A registry is filled with the types of the subsystems and with those described here; then the
 * names that command signatures and event bindings mention are looked up in it, and only after
 * that is anything exported. Registration therefore has to come before the check. The first
 * failure is returned at once, so a caller gets either the whole description or an error.
 */
#include "commands/interface_bindings.hpp"

#include "agent_client/permissions/permission_interface_types.hpp"
#include "agent_installation/installation/installation_interface_types.hpp"
#include "application_update/update_interface_types.hpp"
#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/renderer_diagnostic_interface_types.hpp"
#include "discussion/discussion_interface_types.hpp"
#include "domain/interface_types/domain_interface_types.hpp"
#include "main/preferences.hpp"
#include "meeting_transcript_persistence/contracts/record_interface_types.hpp"

#include <algorithm>
#include <array>

namespace talvaro::commands {
namespace {

using domain::InterfaceTypeDescription;
using domain::InterfaceTypeError;
using domain::ts_required;
using domain::TsType;

// Words that pass the check without being registered. A built-in word not listed here, such as
// "undefined", is treated like any other type name and must be in the registry.
constexpr std::array<std::string_view, 5> kPrimitives = {"string", "boolean", "number", "null", "unknown"};

std::vector<InterfaceTypeDescription> shell_descriptions()
{
    // The words come from theme_source_word, so the declared union follows a change of wording
    // there. A new ThemeSource value has to be added to this list by hand.
    std::vector<std::string> themes;
    for (const auto source : {main::ThemeSource::Light, main::ThemeSource::Dark, main::ThemeSource::System})
        themes.emplace_back(main::theme_source_word(source));
    return {
        {"ApplicationExitAction", "app/shell/application_exit", TsType::literal_union({"close", "quit"})},
        {"ThemeSource", "main/preferences", TsType::literal_union(std::move(themes))},
    };
}

std::vector<InterfaceTypeDescription> command_layer_descriptions()
{
    using T = TsType;
    // These shapes repeat by hand what the serialisers write: "message" in command_error_json,
    // "verificationUrl" and "userCode" in the prompt's to_json_value. A key renamed there must be
    // renamed here as well, because check_bindings compares type names, not fields.
    return {
        {"CommandError", "app/commands/error", T::object({ts_required("message", T::string())})},
        {"SharedDirectoryConfiguration", "app/commands/shared_directory_sandbox",
         T::object(
             {ts_required("directories", T::array(T::string())), ts_required("appliesOnNextMeeting", T::boolean())})},
        {"GrokDeviceLoginPromptEvent", "app/commands/events",
         T::object({ts_required("verificationUrl", T::string()), ts_required("userCode", T::string())})},
    };
}

// Each wrapper is declared as its payload's type, since its JSON is exactly the payload.
std::vector<InterfaceTypeDescription> event_wrapper_descriptions()
{
    std::vector<InterfaceTypeDescription> out;
    // A binding whose wrapper and payload share one name gets no alias, which would refer to
    // itself and register the name twice. That is GrokDeviceLoginPromptEvent, already described
    // with its fields in command_layer_descriptions, so twelve bindings give eleven aliases.
    for (const auto& binding : kTypedEventBindings)
        if (binding.wrapper != binding.payload_type)
            out.push_back({std::string(binding.wrapper), "app/commands/events",
                           TsType::reference(std::string(binding.payload_type))});
    return out;
}

core::Result<void, InterfaceTypeError> register_all(domain::InterfaceTypeRegistry& registry,
                                                    std::vector<InterfaceTypeDescription> descriptions)
{
    // Stops at the first refused description and leaves the earlier ones registered, so after a
    // failure the registry is only partly filled.
    for (auto& description : descriptions)
        TRY(registry.register_type(std::move(description)));
    return {};
}

core::Result<void, InterfaceTypeError> check_named(const domain::InterfaceTypeRegistry& registry,
                                                   std::string_view owner, std::string_view type_text)
{
    // Only the first unregistered name is reported; `owner` serves the error text alone, as in
    // "the command create_meeting (reply) names the unregistered interface type Foo".
    for (const auto& name : referenced_type_names(type_text))
        if (!registry.contains(name))
            return std::unexpected(
                InterfaceTypeError{std::string(owner) + " names the unregistered interface type " + name});
    return {};
}

}  // namespace

core::Result<void, InterfaceTypeError> register_interface_types(domain::InterfaceTypeRegistry& registry)
{
    TRY(domain::register_domain_interface_types(registry));
    TRY(agent_client::register_permission_interface_types(registry));
    TRY(meeting_transcript_persistence::register_meeting_persistence_interface_types(registry));
    TRY(register_renderer_diagnostic_interface_types(registry));
    TRY(discussion::register_discussion_interface_types(registry));
    TRY(agent_installation::register_installation_interface_types(registry));
    TRY(application_update::register_update_interface_types(registry));
    TRY(register_all(registry, shell_descriptions()));
    TRY(register_all(registry, command_layer_descriptions()));
    TRY(register_all(registry, event_wrapper_descriptions()));
    return {};
}

// Splits the text into runs of ASCII letters, digits and underscores without parsing it; brackets,
// bars and spaces merely separate. "Foo[] | Bar | null | Foo" gives Foo and Bar: primitives and
// repeats are dropped, and the order of first mention is kept. Quotes are separators too, so a
// word inside a string literal counts as a type name.
std::vector<std::string> referenced_type_names(std::string_view type_text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < type_text.size()) {
        const auto is_name_char = [&](std::size_t at) {
            const char c = type_text[at];
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        };
        if (!is_name_char(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // is_name_char indexes without a bounds check, so the size test must stay on its left. The
        // character at `i` has already passed, so the run holds at least one character and the
        // outer loop moves forward.
        while (end < type_text.size() && is_name_char(end))
            ++end;
        std::string name(type_text.substr(i, end - i));
        i = end;
        if (std::ranges::find(kPrimitives, name) == kPrimitives.end() && std::ranges::find(out, name) == out.end())
            out.push_back(std::move(name));
    }
    return out;
}

nlohmann::ordered_json export_events()
{
    auto out = nlohmann::ordered_json::array();
    // nlohmann::json reads a braced list of pairs that start with a string as an object, so the
    // second entry becomes {"name": "update-status", "wrapper": "ApplicationUpdateEvent",
    // "payloadType": "UpdateStatusEvent"}.
    for (const auto& binding : kTypedEventBindings)
        out.push_back(
            {{"name", event_name(binding.event)}, {"wrapper", binding.wrapper}, {"payloadType", binding.payload_type}});
    return out;
}

core::Result<void, InterfaceTypeError> check_bindings(const domain::InterfaceTypeRegistry& registry)
{
    for (const auto& signature : command_signatures()) {
        const std::string owner = "the command " + std::string(signature.name);
        for (const auto& argument : signature.arguments)
            TRY(check_named(registry, owner + " (argument " + std::string(argument.name) + ")", argument.type));
        TRY(check_named(registry, owner + " (reply)", signature.reply_type));
        if (signature.error_type)
            TRY(check_named(registry, owner + " (error)", *signature.error_type));
    }
    for (const auto& binding : kTypedEventBindings) {
        const std::string owner = "the event " + std::string(event_name(binding.event));
        TRY(check_named(registry, owner + " (payload)", binding.payload_type));
        // Has to precede the find() below, whose result is dereferenced untested: this check is
        // what ensures that the wrapper is registered.
        TRY(check_named(registry, owner + " (wrapper)", binding.wrapper));
        if (binding.wrapper == binding.payload_type)
            continue;
        // A registered name is not enough: the wrapper must be a bare reference to its payload
        // type. DiscussionChunkEvent declared as an object of its own would fail here, even with
        // the same fields as MessageChunkPayload.
        if (registry.find(binding.wrapper)->type != TsType::reference(std::string(binding.payload_type)))
            return std::unexpected(InterfaceTypeError{owner + ": the wrapper " + std::string(binding.wrapper) +
                                                      " is not declared as " + std::string(binding.payload_type)});
    }
    return {};
}

core::Result<nlohmann::ordered_json, InterfaceTypeError> interface_bindings()
{
    // Each call fills a registry of its own, so a repeated call does not meet names registered
    // earlier, and a failed one leaves nothing behind.
    domain::InterfaceTypeRegistry registry;
    TRY(register_interface_types(registry));
    TRY(check_bindings(registry));
    auto types = TRY(registry.typescript_declarations());
    return nlohmann::ordered_json{
        {"types", std::move(types)}, {"commands", export_bindings()}, {"events", export_events()}};
}

}  // namespace talvaro::commands
