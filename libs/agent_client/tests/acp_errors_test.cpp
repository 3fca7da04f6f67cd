/*
 * Pins how failures from agent requests, local processes and model selection become
 * AgentClientError values. Message text and optional JSON data are joined first, and the result is
 * then matched against word lists to pick a code such as AuthRequired or Cancelled. The origin of
 * the failure matters as much as its wording: the same code or text can mean sign-in when the
 * agent sent it, but not when it arose locally. The tests share no state and can run in any order.
 */
#include "agent_client/acp/detail/acp_errors.hpp"
#include "agent_client/acp/detail/rpc_errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::agent_client {
namespace {

using Code = AgentClientErrorCode;

struct WordCase {
    std::string_view text;
    bool auth;
};

// Rows come in near pairs that mark the edges of the word match. A bare "token" is not enough,
// while "token expired" is. Case changes also split words, so "AuthRequired" and "loginRequired"
// match, but "AuthorName", "tokenizer" and "catalogin" do not, because the sign-in word is only
// part of a longer one. Add a negative row along with any new word.
constexpr WordCase kWordCases[] = {
    {"Authentication required", true},
    {"auth failed", true},
    {"401 Unauthorized", true},
    {"please re-authenticate", true},
    {"OAuth flow interrupted", true},
    {"authorization header missing", true},
    {"Please run login first", true},
    {"missing API key", true},
    {"invalid api_key", true},
    {"no credentials found", true},
    {"Credential store locked", true},
    {"no session key", true},
    {"access token rejected", true},
    {"Refresh Token rejected", true},
    {"token expired", true},
    {"the Token needs a refresh", true},
    {"TokenExpiredError: jwt expired", true},
    {"AuthRequired", true},
    {"Token invalidated", true},
    {"loginRequired", true},
    {"JWTExpired for accessToken", true},
    {"InvalidApiKey", true},
    {"token", false},
    {"AuthorName missing", false},
    {"AuthorityUnreachable", false},
    {"the author of this file", false},
    {"authority unreachable", false},
    {"authored by someone", false},
    {"tokenizer crashed", false},
    {"catalogin", false},
    {"", false},
};

TEST(SignInWords, MatchWholeWords)
{
    for (const auto& c : kWordCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_auth_error(c.text), c.auth);
    }
}

// A null data pointer leaves the message alone. String data is appended after ": ", an object
// contributes just its "message" member, and an object without one is appended as compact JSON.
// Empty string data adds nothing, so no dangling ": " is left behind.
TEST(EnrichMessage, UsesStringDataMessageMemberOrJson)
{
    const nlohmann::json text = "cancelled by user";
    const nlohmann::json object = {{"message", "via proxy"}, {"x", 1}};
    const nlohmann::json other = {{"x", 1}};
    const nlohmann::json empty = "";
    EXPECT_EQ(enrich_message("failed", nullptr), "failed");
    EXPECT_EQ(enrich_message("failed", &text), "failed: cancelled by user");
    EXPECT_EQ(enrich_message("failed", &object), "failed: via proxy");
    EXPECT_EQ(enrich_message("failed", &other), R"(failed: {"x":1})");
    EXPECT_EQ(enrich_message("failed", &empty), "failed");
}

// The expected message is compared with both message() and display(), so each row also requires
// the two to be equal.
struct RpcCase {
    const char* name;
    RpcError error;
    FailureOrigin origin;
    Code code;
    std::string_view message;
};

TEST(NormalizeRpcError, ClassifiesByCodeAndWords)
{
    // Code -32000 appears under both origins on purpose. From the agent it yields AuthRequired
    // even for the text "anything", whereas with a Local origin "token expired" stays a
    // StreamFailure and the stop and cancel texts become Cancelled. Text inside the data counts
    // too: "proxy refused" there turns "Request failed" into MisconfiguredProxy.
    const RpcCase cases[] = {
        {"server error code from the agent",
         {-32000, "anything", std::nullopt},
         FailureOrigin::Agent,
         Code::AuthRequired,
         "anything"},
        {"auth words",
         {-32603, "Not logged in: run login", std::nullopt},
         FailureOrigin::Agent,
         Code::AuthRequired,
         "Not logged in: run login"},
        {"proxy in data message",
         {-32603, "Request failed", nlohmann::json{{"message", "proxy refused"}}},
         FailureOrigin::Agent,
         Code::MisconfiguredProxy,
         "Request failed: proxy refused"},
        {"cancel in string data",
         {-32603, "Stopped", nlohmann::json("Request cancelled")},
         FailureOrigin::Agent,
         Code::Cancelled,
         "Stopped: Request cancelled"},
        {"empty message uses fallback",
         {-32603, "", std::nullopt},
         FailureOrigin::Agent,
         Code::StreamFailure,
         "ACP request failed"},
        {"exit report naming a token never reads as sign-in",
         {-32000, "claude-code/acp exited: token expired", std::nullopt},
         FailureOrigin::Local,
         Code::StreamFailure,
         "claude-code/acp exited: token expired"},
        {"the Host's stop",
         {-32000, "ACP process stopped", std::nullopt},
         FailureOrigin::Local,
         Code::Cancelled,
         "ACP process stopped"},
        {"closed channel",
         {-32000, "ACP request was cancelled", std::nullopt},
         FailureOrigin::Local,
         Code::Cancelled,
         "ACP request was cancelled"},
        {"invalid JSON line",
         {-32000, "ACP process emitted invalid JSON", std::nullopt},
         FailureOrigin::Local,
         Code::StreamFailure,
         "ACP process emitted invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // StreamFailure is the code used when no rule matches, and the last argument replaces an
        // empty message.
        const auto error = normalize_acp_error(c.error, c.origin, Code::StreamFailure, "ACP request failed");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.display(), c.message);
        EXPECT_EQ(error.is_local_failure(), c.origin == FailureOrigin::Local);
    }
}

TEST(NormalizeClientError, OnlyAgentStreamFailuresBecomeAuthRequired)
{
    // Built with the plain constructor, this error counts as coming from the agent, so its wording
    // may upgrade StreamFailure to AuthRequired while the message stays unchanged.
    const auto refresh = AgentClientError(Code::StreamFailure, "refresh token revoked");
    EXPECT_EQ(normalize_acp_error(refresh, Code::StreamFailure, "Stream failed").code(), Code::AuthRequired);
    EXPECT_EQ(normalize_acp_error(refresh, Code::StreamFailure, "Stream failed").message(), "refresh token revoked");

    // Same text as above, but a code other than StreamFailure is already specific and must
    // survive.
    const auto busy = AgentClientError(Code::Busy, "refresh token revoked");
    EXPECT_EQ(normalize_acp_error(busy, Code::StreamFailure, "Stream failed").code(), Code::Busy);

    // The text contains "authenticate", yet an error made with local() must not send the user to
    // sign in.
    const auto timeout = AgentClientError::local(Code::StreamFailure, "ACP request timed out: authenticate");
    EXPECT_EQ(normalize_acp_error(timeout, Code::StreamFailure, "Stream failed").code(), Code::StreamFailure);

    const auto pipe =
        process_error(core::ProcessError{core::ProcessError::Kind::BrokenPipe, 32, "Broken pipe (os error 32)"});
    EXPECT_TRUE(pipe.is_local_failure());
    EXPECT_EQ(pipe.code(), Code::StreamFailure);
    EXPECT_EQ(pipe.message(), "Broken pipe (os error 32)");
    // A fatal assertion, since the next line dereferences the pointer.
    ASSERT_NE(pipe.process_cause(), nullptr);
    EXPECT_EQ(pipe.process_cause()->kind, core::ProcessError::Kind::BrokenPipe);
}

// This wrapper is given only text, with no RPC code, so wording alone can override the supplied
// ModelSelectionFailure. "API key missing" does so, "model refused" does not, and an empty text
// takes the fallback message.
TEST(NormalizeModelSelection, UsesWordTestsWithoutTheCodeTest)
{
    EXPECT_EQ(normalize_acp_error(ModelSelectionFailureMessage{"model refused"}, Code::ModelSelectionFailure,
                                  "Model selection failed")
                  .code(),
              Code::ModelSelectionFailure);
    EXPECT_EQ(normalize_acp_error(ModelSelectionFailureMessage{"API key missing"}, Code::ModelSelectionFailure,
                                  "Model selection failed")
                  .code(),
              Code::AuthRequired);
    const auto fallback =
        normalize_acp_error(ModelSelectionFailureMessage{""}, Code::ModelSelectionFailure, "Model selection failed");
    EXPECT_EQ(fallback.message(), "Model selection failed");
}

TEST(ErrorCodeNames, AreTheVariantNames)
{
    EXPECT_EQ(to_string(Code::UnavailableRuntime), "UnavailableRuntime");
    EXPECT_EQ(to_string(Code::StreamFailure), "StreamFailure");
    EXPECT_EQ(to_string(Code::Cancelled), "Cancelled");
    // Fixes the numeric value as well as the name, so inserting or reordering enumerators ahead of
    // Cancelled fails here.
    EXPECT_EQ(static_cast<int>(Code::Cancelled), 7);
}

}  // namespace
}  // namespace talvaro::agent_client
