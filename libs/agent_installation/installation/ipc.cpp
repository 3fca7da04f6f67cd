/*
 * Converts the installation payloads to JSON and reads the install request back from it. Writing
 * goes through to_json, which fixes the key order, and to_json_text, which prints the result
 * compactly. Reading checks the record's shape first, then its two values, and stops at the first
 * fault with a domain::ReadError.
 */
#include "agent_installation/installation/ipc.hpp"

#include "core/json_value_reader.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace talvaro::agent_installation {
namespace {

domain::ReadError fault_error(const core::JsonReadFault& fault, const nlohmann::json& value)
{
    using Kind = core::JsonReadFault::Kind;
    switch (fault.kind) {
    case Kind::MissingMember: return {domain::ReadError::Kind::MissingField, "missing field `" + fault.name + "`"};
    case Kind::DuplicateMember:
        return {domain::ReadError::Kind::DuplicateField, "duplicate field `" + fault.name + "`"};
    default:
        // A fault without a `found` value is described by the whole input instead.
        return {domain::ReadError::Kind::InvalidType,
                "invalid type: " +
                    core::describe_json_value(fault.found != nullptr ? *fault.found : value, core::JsonWording::Plain) +
                    ", expected struct AgentInstallationRequest"};
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AgentInstallationStatusPayload& value)
{
    // Starting from a fresh object drops whatever `out` held; ordered_json then prints keys in the
    // order they are assigned below.
    out = nlohmann::ordered_json::object();
    out["agentProduct"] = domain::to_wire(value.agent_product);
    out["state"] = domain::to_wire(value.state);
    if (value.installed_path)
        out["installedPath"] = *value.installed_path;
    if (value.error)
        out["error"] = *value.error;
}

std::string to_json_text(const AgentInstallationStatusPayload& value)
{
    nlohmann::ordered_json out;
    to_json(out, value);
    // Indent -1 prints compactly. With `replace`, invalid UTF-8 in a path or error text becomes
    // U+FFFD, where the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

domain::ReadResult<AgentInstallationRequest> read_agent_installation_request(const nlohmann::json& value)
{
    // The order here sets the indices used below: [0] is agentProduct, [1] is consent.
    static constexpr std::array<core::JsonField, 2> kFields{{{"agentProduct", true}, {"consent", true}}};
    auto fields = core::read_json_record(value, kFields, core::RecordForms::ObjectOnly);
    if (!fields)
        return std::unexpected(fault_error(fields.error(), value));
    AgentInstallationRequest request;
    request.agent_product = TRY(domain::read_agent_product_name(*(*fields)[0]));
    auto consent = core::read_json_bool(*(*fields)[1]);
    if (!consent)
        return std::unexpected(
            domain::ReadError{domain::ReadError::Kind::InvalidType,
                              "invalid type: " + core::describe_json_value(*(*fields)[1], core::JsonWording::Plain) +
                                  ", expected a boolean"});
    // A false consent is still a valid request; acting on it is left to the caller.
    request.consent = *consent;
    return request;
}

}  // namespace talvaro::agent_installation
