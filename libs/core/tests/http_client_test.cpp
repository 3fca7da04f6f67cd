/*
 * Runs the HTTP client against a real local server and checks which redirects it follows, what
 * reaches the sink, how failures are classified and when connections are reused. The server counts
 * each request its handlers receive, so a test can tell how far the client went as well as what it
 * returned. The sink records the final answer and its body and can refuse a header to end a
 * transfer early. Each test makes its own server, which is listening once its constructor returns.
 */
#include "core/http_client.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace talvaro::core {
namespace {

// A real server on 127.0.0.1: "/to-<n>" redirects to "/to-<n-1>", "/to-0" to "/end", each with a
// short body; "/big" redirects to "/end" with a long one; "/end" answers "end"; "/encoded" answers with a gzip Content-Encoding header; "/port" names the
// client's port.
class RedirectServer {
public:
    // Routes are registered before the thread starts serving. The handlers capture this, which is
    // why the class cannot be copied.
    RedirectServer()
    {
        server_.Get(R"(/to-(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            const int n = std::stoi(request.matches[1]);
            response.status = 302;
            // "/to-1" leads to "/to-0" and then "/end", so a client that follows everything makes
            // three requests and takes two redirects.
            response.set_header("Location", n == 0 ? "/end" : "/to-" + std::to_string(n - 1));
            response.set_content(std::string(100, 'r'), "text/plain");
        });
        server_.Get("/big", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.status = 302;
            response.set_header("Location", "/end");
            response.set_content(std::string(10000, 'r'), "text/plain");
        });
        server_.Get("/end", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_content("end", "text/plain");
        });
        server_.Get("/encoded", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_header("Content-Encoding", "br");
            response.set_content("body", "text/plain");
        });
        server_.Get("/port", [this](const httplib::Request& request, httplib::Response& response) {
            count(request);
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        // Lets the system choose a free port, so test runs side by side do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a test server on 127.0.0.1");
        // listen_after_bind blocks until stop() is called, hence a thread of its own.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Connections queue on the bound socket; waiting here only keeps stop() from coming first.
        if (!test_support::eventually([this] { return server_.is_running(); }))
            throw std::runtime_error("the test server did not start");
    }
    ~RedirectServer()
    {
        // stop() must come first: it makes the listening call return, and without that join()
        // would wait forever.
        server_.stop();
        thread_.join();
    }
    RedirectServer(const RedirectServer&) = delete;
    RedirectServer& operator=(const RedirectServer&) = delete;

    std::string url(std::string_view path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Counts from the start of the server; tests that share one server between cases compare with
    // a value taken before the case.
    int requests() const { return requests_.load(); }

private:
    void count(const httplib::Request&) { ++requests_; }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because handlers run on the server's threads while the test thread reads it.
    std::atomic<int> requests_{0};
};

// Keeps what it is given; `fail_on_header` refuses the first header line holding that text.
class KeepingSink final : public HttpSink {
public:
    // Empty means that no header is refused.
    std::string fail_on_header;
    long status = 0;
    std::string url;
    std::string body;
    // How often an answer was begun; it tells a body-less answer from none at all.
    int begun = 0;

    HttpSinkStep header(std::string_view line) override
    {
        // The empty check is needed because searching for an empty string matches at position 0,
        // which would refuse every line.
        const bool refused = !fail_on_header.empty() && line.find(fail_on_header) != std::string_view::npos;
        return refused ? HttpSinkStep::Fail : HttpSinkStep::Continue;
    }
    // Leaves the time point argument as it was given, so the sink sets no deadline of its own.
    HttpSinkStep begin(const HttpAnswer& answer, std::optional<std::chrono::steady_clock::time_point>&) override
    {
        ++begun;
        status = answer.status;
        url = answer.url;
        return HttpSinkStep::Continue;
    }
    HttpSinkStep piece(std::string_view bytes) override
    {
        // Appends, since a body may arrive in several pieces, and copies the bytes out of the
        // view.
        body.append(bytes);
        return HttpSinkStep::Continue;
    }
};

TEST(CoreHttpClient, FollowsRedirectsOnlyAsItsPolicySays)
{
    RedirectServer server;
    const HttpClient http;
    struct Case {
        const char* name;
        std::string path;
        bool with_policy;
        bool accepts;
        long status;
        std::string url;
        std::size_t body_size;
        // Requests the server should see for this case alone, the first one included.
        int requests;
    };
    const Case cases[] = {
        // Without a policy a redirect is an ordinary answer, its whole body included.
        {"no policy", "/big", false, false, 302, server.url("/big"), 10000, 1},
        {"accepted", "/to-1", true, true, 200, server.url("/end"), 3, 3},
        // A refused redirect is the answer, with the start of its body.
        {"refused", "/to-1", true, false, 302, server.url("/to-1"), 100, 1},
        {"refused with a long body", "/big", true, false, 302, server.url("/big"), 4096, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requests();
        HttpRequest request;
        // Left unset, follow means there is no policy, which differs from a policy that refuses:
        // the body then comes complete.
        if (c.with_policy)
            request.follow = [&c](std::string_view) { return c.accepts; };
        KeepingSink sink;
        const auto end = http.get(server.url(c.path), request, sink);
        ASSERT_TRUE(end.has_value()) << end.error().detail;
        EXPECT_EQ(end->answer.status, c.status);
        EXPECT_EQ(sink.url, c.url);
        // For the accepted case this is 3, the length of "end", so none of the 100-byte bodies of
        // the redirects passed on the way reached the sink.
        EXPECT_EQ(sink.body.size(), c.body_size);
        // Only the final answer is begun, however many redirects came before it.
        EXPECT_EQ(sink.begun, 1);
        EXPECT_EQ(server.requests() - before, c.requests);
    }
}

TEST(CoreHttpClient, GivesUpAfterTheMostRedirectsAllowed)
{
    RedirectServer server;
    HttpRequest request;
    request.follow = [](std::string_view) { return true; };
    // "/to-2" needs three redirects to reach "/end" and fails; "/to-1" needs two and succeeds, so
    // the limit is inclusive.
    request.max_redirects = 2;
    KeepingSink sink;
    const auto three = HttpClient().get(server.url("/to-2"), request, sink);
    ASSERT_FALSE(three.has_value());
    EXPECT_EQ(three.error().failure, HttpFailure::Transport);
    // Running out of redirects gives the sink no answer at all, not the last redirect.
    EXPECT_EQ(sink.begun, 0);
    const auto two = HttpClient().get(server.url("/to-1"), request, sink);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->answer.status, 200);
}

TEST(CoreHttpClient, ASinkRefusingAHeaderEndsTheTransferBeforeItsBody)
{
    RedirectServer server;
    KeepingSink sink;
    // Matches the value of the Content-Encoding header that "/encoded" sends.
    sink.fail_on_header = "br";
    const auto end = HttpClient().get(server.url("/encoded"), {}, sink);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().failure, HttpFailure::SinkFailed);
    // Headers are offered before begin, so the refusal comes while the answer still counts as not
    // given.
    EXPECT_FALSE(end.error().answered);
    EXPECT_EQ(sink.body, "");
}

TEST(CoreHttpClient, NamesWhyNoAnswerCame)
{
    RedirectServer server;
    struct Case {
        const char* name;
        std::string url;
        bool unreachable;
        HttpFailure failure;
        bool has_detail;
    };
    // The first case names a server that works, so only the unreachable predicate can make it
    // fail, and that failure carries no detail. The other two fail in the transfer itself and must
    // say why.
    const Case cases[] = {
        {"unreachable address", server.url("/end"), true, HttpFailure::Connection, false},
        {"no server", "http://127.0.0.1:1/", false, HttpFailure::Connection, true},
        {"another scheme", "ftp://127.0.0.1/", false, HttpFailure::Transport, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requests();
        HttpRequest request;
        if (c.unreachable)
            request.unreachable = [](std::string_view) { return true; };
        KeepingSink sink;
        const auto end = HttpClient().get(c.url, request, sink);
        ASSERT_FALSE(end.has_value());
        EXPECT_EQ(end.error().failure, c.failure);
        EXPECT_EQ(end.error().detail.empty(), !c.has_detail) << end.error().detail;
        // No case may reach the server, not even the one that uses its address.
        EXPECT_EQ(server.requests(), before);
    }
}

TEST(CoreHttpClient, KeepsConnectionsOnlyWhenAsked)
{
    RedirectServer server;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        // One client for all three requests, since a connection can only be reused by the client
        // that kept it.
        const HttpClient http(keep);
        std::set<std::string> ports;
        for (int i = 0; i < 3; ++i) {
            KeepingSink sink;
            const auto end = http.get(server.url("/port"), {}, sink);
            ASSERT_TRUE(end.has_value()) << end.error().detail;
            ports.insert(sink.body);
        }
        // The client's port identifies its connection: one port for three requests means one
        // connection reused, three ports mean a new one each time.
        EXPECT_EQ(ports.size(), keep ? 1u : 3u);
    }
}

}  // namespace
}  // namespace talvaro::core
