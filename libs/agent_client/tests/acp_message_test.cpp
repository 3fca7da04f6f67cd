/*
 * Checks both directions of the JSON-RPC message layer on plain values, with no process behind
 * them. Built messages are dumped to compact text and compared whole, so names, order and values
 * are all fixed at once. Incoming text goes through parse and read_rpc_message, and the envelope
 * is then asked what kind of message it is. The last tests cover the reading of a client request
 * id and the turning of a JSON value into text.
 */
#include "agent_client/acp/acp_message.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::agent_client {
namespace {

nlohmann::json parse(std::string_view text)
{
    return nlohmann::json::parse(text);
}

TEST(OutgoingMessages, AreWrittenWithSortedMembers)
{
    // nlohmann::json keeps object members sorted by key, so "id" comes before "jsonrpc" whatever
    // order a builder sets them in.
    EXPECT_EQ(core::dump_compact(make_request(3, "session/new", nlohmann::json::object())),
              R"({"id":3,"jsonrpc":"2.0","method":"session/new","params":{}})");
    EXPECT_EQ(core::dump_compact(make_notification("session/cancel", {{"sessionId", "s"}})),
              R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})");
    EXPECT_EQ(core::dump_compact(make_result(AcpRequestId::text("abc"), {{"outcome", "x"}})),
              R"({"id":"abc","jsonrpc":"2.0","result":{"outcome":"x"}})");
    EXPECT_EQ(core::dump_compact(make_result(AcpRequestId::number(0), nullptr)),
              R"({"id":0,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(core::dump_compact(make_error_response(AcpRequestId::number(7), kMethodNotFound, "Method not found")),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})");
}

TEST(IncomingEnvelope, ClassifiesMessages)
{
    struct Case {
        std::string_view text;
        bool readable;
        bool request;
        bool notification;
        bool response;
    };
    // A null id beside a method counts as absent, which makes a notification, while a null result
    // beside an id still makes a response. An object with neither is readable but of no kind. An
    // error without a message, or with a fractional code, makes the whole envelope unreadable.
    const Case cases[] = {
        {R"({"id":1,"method":"session/request_permission","params":{}})", true, true, false, false},
        {R"({"method":"session/update","params":{}})", true, false, true, false},
        {R"({"id":null,"method":"session/update"})", true, false, true, false},
        {R"({"id":2,"result":null})", true, false, false, true},
        {R"({"jsonrpc":"2.0"})", true, false, false, false},
        {R"({"method":5})", false, false, false, false},
        {R"({"id":4,"error":{"code":-32603}})", false, false, false, false},
        {R"({"id":4,"error":{"code":-32603.5,"message":"x"}})", false, false, false, false},
        {R"([1,2])", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = parse(c.text);
        const auto message = read_rpc_message(value);
        ASSERT_EQ(message.has_value(), c.readable);
        if (!message)
            continue;
        EXPECT_EQ(message->is_agent_request(), c.request);
        EXPECT_EQ(message->is_notification(), c.notification);
        EXPECT_EQ(message->is_response(), c.response);
    }
}

TEST(IncomingEnvelope, NullResultIsNoResultAndErrorIsRead)
{
    const auto value = parse(R"({"id":2,"result":null,"error":{"code":-32000,"message":"m","data":{"a":1}}})");
    const auto message = read_rpc_message(value).value();
    EXPECT_EQ(message.result, nullptr);
    ASSERT_TRUE(message.error);
    EXPECT_EQ(message.error->to_owned(), (RpcError{-32000, "m", nlohmann::json{{"a", 1}}}));
}

TEST(ClientRequestIds, OnlyNonNegativeIntegers)
{
    // A float is refused even when its value is whole: 5.0 parses as a floating-point number and
    // gives nullopt, while 5 gives 5. Zero is a valid id.
    const auto ids = parse(R"([5, 5.0, "5", -1, 0, {"a":1}])");
    EXPECT_EQ(client_request_id(&ids[0]), 5u);
    EXPECT_EQ(client_request_id(&ids[1]), std::nullopt);
    EXPECT_EQ(client_request_id(&ids[2]), std::nullopt);
    EXPECT_EQ(client_request_id(&ids[3]), std::nullopt);
    EXPECT_EQ(client_request_id(&ids[4]), 0u);
    EXPECT_EQ(client_request_id(&ids[5]), std::nullopt);
    EXPECT_EQ(client_request_id(nullptr), std::nullopt);
}

TEST(ValueString, StringsBareOthersCompact)
{
    EXPECT_EQ(value_string(nlohmann::json("abc")), "abc");
    EXPECT_EQ(value_string(nlohmann::json(7)), "7");
    // A braced list of pairs that start with strings becomes an object, so this dumps as one, with
    // "a" first.
    EXPECT_EQ(value_string(nlohmann::json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace talvaro::agent_client
