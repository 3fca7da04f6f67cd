// A connection to an agent that breaks the protocol or its streams: every waiting request still
// ends, and no agent can make the connection hold more than its bounds.

#include "agent_client/acp/json_rpc/detail/acp_runtime.hpp"
#include "connection_support.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

// Short enough that a request left hanging shows as a time-out, not as a stuck test.
constexpr auto kShortTimeout = 3s;

std::string raw_line(const nlohmann::json& message)
{
    return message.dump() + "\n";
}

struct UnreadableErrorCase {
    const char* name;
    nlohmann::json error;
    std::string shown;
};

TEST(MisbehavingAgent, AResponseWithAnUnreadableErrorFailsItsRequest)
{
    const std::string long_message(5000, 'm');
    const UnreadableErrorCase cases[] = {
        {"code is text", {{"code", "oops"}, {"message", "bad"}}, R"({"code":"oops","message":"bad"})"},
        {"code is a fraction", {{"code", 1.5}, {"message", "bad"}}, R"({"code":1.5,"message":"bad"})"},
        {"no message", {{"code", -32603}}, R"({"code":-32603})"},
        {"message is no text", {{"code", -32603}, {"message", 7}}, R"({"code":-32603,"message":7})"},
        {"error is text", "denied", R"("denied")"},
        {"error is a list", nlohmann::json::array({1, 2}), "[1,2]"},
        {"long text is shortened",
         {{"code", "x"}, {"message", long_message}},
         R"({"code":"x","message":")" + std::string(300 - 23, 'm') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json steps = nlohmann::json::array({
            {{"expect", "initialize"}},
            {{"stdout", raw_line({{"error", c.error}, {"id", 1}, {"jsonrpc", "2.0"}})}},
            {{"expect", "after"}, {"respond", {{"ok", true}}}},
        });
        Connection connection(nlohmann::json{{"steps", steps}}, {.request_timeout = kShortTimeout});
        connection.start();
        auto result = connection.client().request("initialize", nlohmann::json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), std::string(kUnreadableErrorMessage) + c.shown);
        EXPECT_EQ(result.error().code(), AgentClientErrorCode::StreamFailure);
        // Only that request ended: the connection goes on.
        EXPECT_TRUE(connection.client().request("after", nlohmann::json::object()).has_value());
    }
}

}  // namespace
}  // namespace talvaro::agent_client
