#include "agent_installation/installer/utils/download_artifact.hpp"
#include "agent_installation/installer/utils/http_client.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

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

TEST(DownloadArtifact, WritesTheBodyOrNamesTheStatus)
{
    TestHttpServer server;
    server.serve("/file", "bytes");
    server.serve("/teapot", "", 418);
    test_support::TempDir dir;
    const HttpClient http;
    ASSERT_TRUE(download_artifact(http, server.base_url() + "/file", dir.path() / "f").has_value());
    EXPECT_EQ(test_support::read_file(dir.path() / "f"), "bytes");
    const auto failed = download_artifact(http, server.base_url() + "/teapot", dir.path() / "t");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "Download failed: 418 Unknown Error");
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9"),
              true);
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089D91C0BDF4F2E6862BA7E4A07605119431F5D13F726DD352B06F1B206A9"),
              true);
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a"),
              false);
    EXPECT_FALSE(
        verify_sha256(dir.path() / "missing", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9")
            .has_value());
}

}  // namespace
}  // namespace talvaro::agent_installation
