/*
 * Translates between raw JSON values and the JSON-RPC envelope. Reading checks the shape once and
 * yields a view that borrows from the decoded value, so that value must stay alive and unchanged
 * while the view is in use; to_owned copies an error that has to last longer. Writing goes the
 * other way, with one builder for each kind of message, and takes ids either as the client's own
 * counter or as the agent's id returned in its wire form.
 */
#include "agent_client/acp/acp_message.hpp"

#include "core/json.hpp"

#include <limits>

namespace talvaro::agent_client {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The library reports unsigned numbers as integers too, so the two kinds are split here. -32600
// takes the first branch; 9223372036854775808 is one above the signed maximum and gives nullopt
// instead of wrapping; 1.0 is a float and is refused as well.
std::optional<std::int64_t> integer_code(const nlohmann::json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

}  // namespace

RpcError RpcErrorView::to_owned() const
{
    RpcError owned{code, std::string(message), std::nullopt};
    if (data)
        owned.data = *data;
    return owned;
}

std::optional<RpcMessageView> read_rpc_message(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    RpcMessageView view;
    const nlohmann::json* method = nullptr;
    const nlohmann::json* error = nullptr;
    // One pass over the members instead of a look-up per name: an envelope has only a few.
    for (const auto& [key, member_value] : value.get_ref<const nlohmann::json::object_t&>()) {
        const std::string_view name = key;
        const bool null = member_value.is_null();
        // The id is handled before nulls are skipped, because a null id must be remembered. {"id":
        // null, "method": "x"} leaves id at nullptr with null_id true, so is_notification() holds
        // and only null_id tells it from a real notification.
        if (name == "id") {
            view.null_id = null;
            view.id = null ? nullptr : &member_value;
        } else if (null) {
            continue;
        } else if (name == "method") {
            method = &member_value;
        } else if (name == "params") {
            view.params = &member_value;
        } else if (name == "result") {
            view.result = &member_value;
        } else if (name == "error") {
            error = &member_value;
        }
    }
    // Method and error are checked after the loop, so the verdict does not depend on member order.
    // A null method or error was skipped above and counts as absent, not as malformed.
    if (method) {
        if (!method->is_string())
            return std::nullopt;
        view.method = method->get_ref<const std::string&>();
    }
    if (error) {
        if (!error->is_object())
            return std::nullopt;
        const auto* code = member(*error, "code");
        const auto* message = member(*error, "message");
        if (!code || !message || !message->is_string())
            return std::nullopt;
        auto number = integer_code(*code);
        if (!number)
            return std::nullopt;
        // The message text and data still point into the value that was passed in; nothing is
        // copied here.
        view.error = RpcErrorView{*number, message->get_ref<const std::string&>(), member(*error, "data")};
    }
    return view;
}

// A non-negative number may be stored as signed or unsigned, depending on how the value was made,
// so both are accepted: 5 gives 5 either way, while -1, 5.0 and "5" give nullopt.
std::optional<std::uint64_t> client_request_id(const nlohmann::json* id)
{
    if (!id || !id->is_number_integer())
        return std::nullopt;
    if (id->is_number_unsigned())
        return id->get<std::uint64_t>();
    auto v = id->get<std::int64_t>();
    if (v < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

nlohmann::json make_request(std::uint64_t id, std::string_view method, nlohmann::json params)
{
    nlohmann::json message = nlohmann::json::object();
    message["id"] = id;
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = std::move(params);
    return message;
}

nlohmann::json make_notification(std::string_view method, nlohmann::json params)
{
    nlohmann::json message = nlohmann::json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = std::move(params);
    return message;
}

nlohmann::json make_result(const AcpRequestId& id, nlohmann::json result)
{
    nlohmann::json message = nlohmann::json::object();
    message["id"] = id.wire();
    message["jsonrpc"] = "2.0";
    message["result"] = std::move(result);
    return message;
}

nlohmann::json make_error_response(const std::optional<AcpRequestId>& id, std::int64_t code,
                                   std::string_view message_text)
{
    nlohmann::json message = nlohmann::json::object();
    message["error"] = {{"code", code}, {"message", message_text}};
    message["id"] = id ? id->wire() : nlohmann::json(nullptr);
    message["jsonrpc"] = "2.0";
    return message;
}

std::string value_string(const nlohmann::json& value)
{
    // Dumping a string would add quotes and escapes, so its characters are returned directly.
    if (value.is_string())
        return value.get<std::string>();
    return core::dump_compact(value);
}

}  // namespace talvaro::agent_client
