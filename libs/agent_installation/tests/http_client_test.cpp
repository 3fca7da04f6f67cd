#include "agent_installation/installer/utils/http_client.hpp"
#include "registry_fixture.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_installation {
namespace {

using testing::TestHttpServer;

TEST(HttpClient, AbortsATransferThatStalls)
{
    TestHttpServer server;
    server.serve_stalled("/slow");
    const HttpClient http(HttpClientSettings{std::chrono::seconds(5), std::chrono::seconds(1)});
    const auto started = std::chrono::steady_clock::now();
    const auto response = http.get(server.base_url() + "/slow");
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transport);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(HttpClient, NamesABadStatusAndTheAddress)
{
    TestHttpServer server;
    server.serve("/gone", "x", 503);
    const auto body = HttpClient().get_ok(server.base_url() + "/gone");
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().display(),
              "HTTP status server error (503 Service Unavailable) for url (" + server.base_url() + "/gone)");
}

TEST(HttpClient, FollowsNoRedirect)
{
    TestHttpServer server;
    server.serve("/moved", "", 302);
    const auto response = HttpClient().get(server.base_url() + "/moved");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
}

}  // namespace
}  // namespace talvaro::agent_installation
