/*
 * Drives the HTTP client against a local server whose bodies are endless, slow, stalled,
 * compressed or sent with a bad status, and checks which limit or rule ends each transfer. The
 * transfer kind passed with a request selects the size and time limits and the words used in the
 * message. Most tests compare the complete error text, so a change of wording or of a limit's unit
 * shows up here.
 */
#include "agent_installation/installer/utils/http_client.hpp"
#include "registry_fixture.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_installation {
namespace {

using testing::TestHttpServer;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Small bounds, so that each test reaches the one it is about quickly.
HttpClientSettings small_bounds()
{
    // The 60-second limits are far above the one-second stall timeout and the time needed to send
    // 2 MiB locally, so a test meets the size or the stall bound first.
    HttpClientSettings settings;
    settings.document_size_limit = kMiB;
    settings.download_size_limit = 2 * kMiB;
    settings.stall_timeout = 1s;
    settings.document_time_limit = 60s;
    settings.download_time_limit = 60s;
    return settings;
}

TEST(HttpClient, StopsAnEndlessBodyAtTheBoundOfItsKind)
{
    struct Case {
        TransferKind kind;
        std::string_view detail;
    };
    const Case cases[] = {
        {TransferKind::Document, "larger than 1048576 bytes, the limit for a registry document"},
        {TransferKind::Download, "larger than 2097152 bytes, the limit for a download"},
    };
    TestHttpServer server;
    // Chunks of 64 KiB without a pause: 16 of them fill the 1 MiB of a document and 32 the 2 MiB
    // of a download, so the next chunk crosses the bound.
    server.serve_endless("/endless", std::string(64 * 1024, 'x'), 0ms);
    const HttpClient http(small_bounds());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const auto response = http.get(server.base_url() + "/endless", c.kind);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, HttpError::Kind::Transport);
        EXPECT_EQ(response.error().display(),
                  "error sending request for url (" + server.base_url() + "/endless): " + std::string(c.detail));
    }
}

TEST(HttpClient, CountsTheBoundInDecodedBytes)
{
    TestHttpServer server;
    // Eight MiB of zero bytes compress to a small fraction of the 1 MiB limit. Counting the bytes
    // on the wire would let this body through; counting them after decoding stops it.
    const std::string expanding(8 * kMiB, '\0');
    server.serve_encoded("/bomb", testing::make_gzip(expanding), "gzip");
    const auto response = HttpClient(small_bounds()).get(server.base_url() + "/bomb", TransferKind::Document);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(),
              "error sending request for url (" + server.base_url() +
                  "/bomb): larger than 1048576 bytes, the limit for a registry document");
}

TEST(HttpClient, DecodesGzipAndIdentityBodies)
{
    TestHttpServer server;
    const std::string body = R"({"versions":{}})";
    server.serve_encoded("/gzip", testing::make_gzip(body), "gzip");
    server.serve_encoded("/identity", body, "identity");
    const HttpClient http(small_bounds());
    for (const std::string path : {"/gzip", "/identity"}) {
        SCOPED_TRACE(path);
        const auto answer = http.get_ok(server.base_url() + path, TransferKind::Document);
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_EQ(*answer, body);
    }
}

TEST(HttpClient, RefusesEveryOtherContentEncoding)
{
    struct Case {
        std::string_view header;
        std::string_view named;
    };
    // Two accepted codings in a row, "gzip, gzip", are still refused, and x-gzip is not taken as
    // another name for gzip. The last case shows that the header is named in lower case.
    const Case cases[] = {
        {"br", "br"},         {"deflate", "deflate"},   {"zstd", "zstd"}, {"gzip, gzip", "gzip, gzip"},
        {"x-gzip", "x-gzip"}, {"GZIP, br", "gzip, br"},
    };
    TestHttpServer server;
    const HttpClient http(small_bounds());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The body is valid gzip in each case, so the refusal rests on the header and not on a
        // decoding failure. Serving the path again gives it the next header.
        server.serve_encoded("/encoded", testing::make_gzip("{}"), std::string(c.header));
        const auto response = http.get(server.base_url() + "/encoded", TransferKind::Document);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, HttpError::Kind::Decode);
        EXPECT_EQ(response.error().display(),
                  "error decoding response body for url (" + server.base_url() + "/encoded): content encoding \"" +
                      std::string(c.named) + "\" is not accepted (only identity and gzip)");
    }
}

TEST(HttpClient, AbortsATrickleBelowTheStallFloor)
{
    TestHttpServer server;
    server.serve_endless("/trickle", "ab", 500ms);  // 4 bytes a second
    // Data keeps arriving, so waiting for silence would not end this transfer; it is the average
    // rate, 4 bytes a second against a floor of 1024, that does.
    const auto response = HttpClient(small_bounds()).get(server.base_url() + "/trickle", TransferKind::Download);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(),
              "error sending request for url (" + server.base_url() +
                  "/trickle): less than 1024 bytes a second for 1 seconds");
}

TEST(HttpClient, EndsATransferAboveTheFloorAtItsOverallLimit)
{
    struct Case {
        TransferKind kind;
        std::string_view detail;
    };
    const Case cases[] = {
        {TransferKind::Document, "not finished within 2 seconds, the limit for a registry document"},
        {TransferKind::Download, "not finished within 3 seconds, the limit for a download"},
    };
    TestHttpServer server;
    // This rate is well above the floor of 1024 bytes a second, so the stall check never fires.
    server.serve_endless("/steady", std::string(4 * 1024, 'x'), 100ms);  // 40 KiB a second, never ending
    auto settings = small_bounds();
    // In 3 seconds about 120 KiB arrive, far below 64 MiB, so the time limit is what ends the
    // transfer.
    settings.document_size_limit = 64 * kMiB;
    settings.download_size_limit = 64 * kMiB;
    settings.document_time_limit = 2s;
    settings.download_time_limit = 3s;
    const HttpClient http(settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const auto response = http.get(server.base_url() + "/steady", c.kind);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().display(),
                  "error sending request for url (" + server.base_url() + "/steady): " + std::string(c.detail));
    }
}

TEST(HttpClient, AbortsATransferThatStalls)
{
    TestHttpServer server;
    server.serve_stalled("/slow");
    const HttpClient http(HttpClientSettings{std::chrono::seconds(5), std::chrono::seconds(1)});
    const auto started = std::chrono::steady_clock::now();
    const auto response = http.get(server.base_url() + "/slow", TransferKind::Document);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transport);
    // An end within 4 seconds cannot come from the five-second setting, so the shorter one must
    // have applied. The margin of 3 seconds allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(HttpClient, NamesABadStatusAndTheAddress)
{
    TestHttpServer server;
    server.serve("/gone", "x", 503);
    // With get_ok a bad status becomes an error, so the caller needs no status check of its own.
    const auto body = HttpClient().get_ok(server.base_url() + "/gone", TransferKind::Document);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().display(),
              "HTTP status server error (503 Service Unavailable) for url (" + server.base_url() + "/gone)");
}

TEST(HttpClient, FollowsNoRedirect)
{
    TestHttpServer server;
    server.serve("/moved", "", 302);
    const auto response = HttpClient().get(server.base_url() + "/moved", TransferKind::Document);
    // A redirect is an ordinary response for get, not an error: the caller receives the 302 itself
    // and decides what to do.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
}

}  // namespace
}  // namespace talvaro::agent_installation
