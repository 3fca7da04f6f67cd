#pragma once

// The JSON-RPC envelope as the client reads and writes it. Every object built here is a plain
// nlohmann::json, so members come out in ascending byte order of their names.

#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kSessionUpdateMethod = "session/update";

// Failure texts of the connection itself.
inline constexpr std::string_view kProcessStoppedMessage = "ACP process stopped";
inline constexpr std::string_view kProcessExitedMessage = "ACP process exited";

// JSON-RPC error codes the client answers agent requests with.
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

// The error of a response, or a failure of the connection itself.
struct RpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<nlohmann::json> data;

    friend bool operator==(const RpcError&, const RpcError&) = default;
};

// A read-only view of one decoded message; every pointer refers into the value it was read
// from. A member whose value is JSON null counts as absent.
struct RpcErrorView {
    std::int64_t code = 0;
    std::string_view message;
    const nlohmann::json* data = nullptr;

    RpcError to_owned() const;
};

struct RpcMessageView {
    const nlohmann::json* id = nullptr;
    std::optional<std::string_view> method;
    const nlohmann::json* params = nullptr;
    const nlohmann::json* result = nullptr;
    std::optional<RpcErrorView> error;
    bool null_id = false;  // "id" is there, and null

    bool is_agent_request() const noexcept { return method && id; }
    bool is_notification() const noexcept { return method && !id; }
    bool is_response() const noexcept { return !method && id; }
};

// nullopt when the value does not fit the envelope: not an object, a "method" that is not
// text, an "error" without an integer "code" or a text "message".
std::optional<RpcMessageView> read_rpc_message(const nlohmann::json& value);

// The id of a client request that a response answers: only a non-negative integer.
std::optional<std::uint64_t> client_request_id(const nlohmann::json* id);

nlohmann::json make_request(std::uint64_t id, std::string_view method, nlohmann::json params);
nlohmann::json make_notification(std::string_view method, nlohmann::json params);
nlohmann::json make_result(const AcpRequestId& id, nlohmann::json result);
// Without an id the answer carries "id": null, for a request whose id could not be read.
nlohmann::json make_error_response(const std::optional<AcpRequestId>& id, std::int64_t code, std::string_view message);

// Text form of a value: a string's characters, anything else its compact JSON.
std::string value_string(const nlohmann::json& value);

}  // namespace talvaro::agent_client
