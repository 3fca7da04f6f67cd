/*
 * Drives HttpUpdateWebsite over real connections against small HTTP and HTTPS servers that each
 * test sets up, covering both the request for update metadata and the download of a package. A
 * test registers handlers, starts the server, builds settings from its address, makes the call and
 * then checks the result, the requests counted by the server, the log and the target file. The
 * fixture owns the servers, the captured log, the temporary directory and the flag that ends held
 * answers, so they outlast the calls under test. Metadata failures are told apart by the returned
 * WebsiteError, download failures by a structured log line.
 */
#include "application_update/http_website.hpp"
#include "application_update/testing/local_update_server.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace talvaro::application_update {
namespace {

using namespace std::chrono_literals;
using testing::LocalUpdateServer;

// Ends in the target and version that the tests pass to request_update. A request with other
// arguments would not reach a handler registered under this path.
constexpr std::string_view kMetadataPath = "/api/v1/updates/free/linux-x86_64/0.1.0";
// A complete offer. Its null release notes link is read back as std::nullopt.
constexpr std::string_view kOfferJson =
    R"({"version":"0.2.0","url":"https://cdn.example/p.tar.gz","signature":"c2ln","release_notes_url":null})";

// Fills a buffer with a pattern that repeats after 251 bytes: 0, 31, 62 and so on up to 248, then
// 279 % 251 = 28. Since 251 is an odd prime, blocks of 1024 or 16384 bytes never line up with the
// pattern, so a piece that is lost, doubled or out of place changes the content as well.
std::string bytes_of(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    return bytes;
}

class HttpWebsiteTest : public ::testing::Test {
protected:
    ~HttpWebsiteTest() override
    {
        // Handlers that hold a transfer open end before their servers are stopped.
        released_ = true;
        // Cleared here and not left to the member destructors, because stalled handlers read
        // released_ through the fixture and must be finished while it is still whole.
        servers_.clear();
    }

    // Creates a server without starting it, so that handlers can be registered first. The vector
    // holds pointers, so the returned reference stays valid when a test adds a second server.
    LocalUpdateServer& server(LocalUpdateServer::Tls tls = LocalUpdateServer::Tls::Plain)
    {
        servers_.push_back(std::make_unique<LocalUpdateServer>(tls));
        return *servers_.back();
    }

    // Points a client at one server and at the fixture's log. Limits and times keep their
    // defaults, so a test that needs short ones changes the result before it builds the website.
    HttpUpdateWebsiteSettings settings_for(const LocalUpdateServer& on)
    {
        HttpUpdateWebsiteSettings settings;
        settings.base_url = on.base_url();
        // Left unset when the server has no certificate file, so that the setting does not hold an
        // empty path.
        if (!on.ca_file().empty())
            settings.ca_file = on.ca_file();
        settings.log = log_;
        return settings;
    }

    // Serves `path` with a first piece, then holds the answer open until the test ends.
    void serve_stalled(LocalUpdateServer& on, const std::string& path, int status, std::optional<std::size_t> length)
    {
        // Runs on a server thread after serve_stalled has returned, so status and length are
        // captured by value. Only released_ is reached through the fixture.
        on.server().Get(path, [this, status, length](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            auto provider = [this](std::size_t offset, httplib::DataSink& sink) {
                // The ten bytes go out once, at offset 0. The client sees a valid start of the
                // body and then silence, which is different from a server that never answers.
                if (offset == 0)
                    sink.write("abcdefghij", 10);
                while (!released_)
                    std::this_thread::sleep_for(5ms);
                // Returning false abandons the transfer, so an announced length is not reached
                // even after the release.
                return false;
            };
            // With a length the answer announces its size; without one it is chunked, and the
            // client cannot know how much is still due.
            if (length)
                response.set_content_provider(*length, "application/octet-stream",
                                              [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  return provider(offset, sink);
                                              });
            else
                response.set_chunked_content_provider("application/octet-stream", provider);
        });
    }

    // Returns the metadata of the logged download failures in the order they were written. The
    // calling test also fails if one of them has a level other than Warn. An empty result means
    // that no download failure was logged.
    std::vector<nlohmann::json> failure_lines() const
    {
        std::vector<nlohmann::json> lines;
        for (const auto& entry : log_->entries_with_message("update:download:failed")) {
            EXPECT_EQ(entry.level, logging::LogLevel::Warn);
            lines.push_back(entry.meta);
        }
        return lines;
    }

    // Builds the whole object that a failed download must log. Absent values become JSON null and
    // are not left out, so line("timeout") still demands a null httpStatus and a null storageCode,
    // and line("http_response", 403) demands 403 with a null code.
    static nlohmann::json line(std::string_view stage, std::optional<int> status = std::nullopt,
                               std::optional<std::string> code = std::nullopt)
    {
        return {{"operation", "download"},
                {"stage", std::string(stage)},
                {"httpStatus", status ? nlohmann::json(*status) : nlohmann::json(nullptr)},
                {"storageCode", code ? nlohmann::json(*code) : nlohmann::json(nullptr)}};
    }

    // Written by the test's thread and polled by server threads, hence atomic.
    std::atomic<bool> released_ = false;
    // Shared with the client through its settings, so a test can read afterwards what the client
    // logged.
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::vector<std::unique_ptr<LocalUpdateServer>> servers_;
    test_support::TempDir directory_;
};

TEST_F(HttpWebsiteTest, AsksForTheMetadataPathWithOnlyAcceptJson)
{
    auto& site = server();
    site.server().Get(std::string(kMetadataPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kOfferJson), "application/json");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto answer = website.request_update("linux-x86_64", "0.1.0");

    ASSERT_TRUE(answer) << display(answer.error());
    // The outer value says that the request succeeded, the inner one that there is an offer. Both
    // must hold before ** may reach the offer.
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, (UpdateInformation{"0.2.0", "https://cdn.example/p.tar.gz", "c2ln", std::nullopt}));
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kMetadataPath);
    EXPECT_EQ(requests[0].accept, "application/json");
    // The client is expected not to name itself to the server.
    EXPECT_EQ(requests[0].user_agent, "");
}

// Sends one status after another through the same handler and website. The handler sets the same
// offer body each time, so the status alone decides: 200 gives the offer, 204 a success without
// one, and 201 or 202 are errors although they lie in the success range.
TEST_F(HttpWebsiteTest, MapsEveryAnswerStatus)
{
    struct Case {
        int status;
        std::optional<WebsiteError> error;  // none: an answer
        bool offer;
    };
    // The handler sets no Location header, so the 301 gives the client nowhere to go and ends as
    // Unavailable like the other statuses without an error of their own.
    const Case cases[] = {
        {200, std::nullopt, true},
        {204, std::nullopt, false},
        {201, WebsiteError::Unavailable, false},
        {202, WebsiteError::Unavailable, false},
        {301, WebsiteError::Unavailable, false},
        {304, WebsiteError::Unavailable, false},
        {400, WebsiteError::BadRequest, false},
        {401, WebsiteError::Unauthorized, false},
        {403, WebsiteError::Forbidden, false},
        {404, WebsiteError::NotFound, false},
        {405, WebsiteError::Unavailable, false},
        {429, WebsiteError::Unavailable, false},
        {500, WebsiteError::Unavailable, false},
        {503, WebsiteError::Unavailable, false},
    };
    // Handlers own what they serve, so that it outlives them whatever the order of teardown.
    auto status = std::make_shared<std::atomic<int>>(200);
    auto& site = server();
    site.server().Get(std::string(kMetadataPath), [status](const httplib::Request&, httplib::Response& response) {
        response.status = *status;
        response.set_content(std::string(kOfferJson), "application/json");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        *status = c.status;
        const auto answer = website.request_update("linux-x86_64", "0.1.0");
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->has_value(), c.offer);
    }
}

// Varies the body while the status stays 200. Unknown members are ignored and the array form is
// read by position, as version, URL, signature and release notes. A missing signature, a member of
// the wrong type or an unreadable body is an InvalidResponse, never a success without an offer.
TEST_F(HttpWebsiteTest, ReadsTheBodyOfA200AsTheJsonFormOfAnUpdate)
{
    struct Case {
        std::string_view name;
        std::string body;
        bool accepted;
    };
    const Case cases[] = {
        {"extra member", R"({"version":"0.2.0","url":"https://x/p","signature":"s","extra":1})", true},
        {"release notes null", R"({"version":"0.2.0","url":"https://x/p","signature":"s","release_notes_url":null})",
         true},
        {"array form", R"(["0.2.0","https://x/p","s",null])", true},
        {"no signature", R"({"version":"0.2.0","url":"https://x/p"})", false},
        {"version a number", R"({"version":2,"url":"https://x/p","signature":"s"})", false},
        {"not JSON", "<html></html>", false},
        {"empty", "", false},
        {"over the size limit",
         R"({"version":"0.2.0","url":"https://x/p","signature":")" + std::string(200, 's') + "\"}", false},
    };
    // The test's thread writes the body and a server thread reads it, so both take the mutex. The
    // handler shares ownership of the struct.
    struct Served {
        std::mutex mutex;
        std::string body;
    };
    auto served = std::make_shared<Served>();
    auto& site = server();
    site.server().Get(std::string(kMetadataPath), [served](const httplib::Request&, httplib::Response& response) {
        const std::lock_guard lock(served->mutex);
        response.set_content(served->body, "application/json");
    });
    site.start();
    auto settings = settings_for(site);
    // Lies between the bodies that must pass and the one that must not: the longest accepted body
    // has 80 bytes, the oversized one 52 + 200 + 2 = 254. That one is valid JSON, so only its size
    // can be the reason for the refusal.
    settings.metadata_size_limit = 128;
    HttpUpdateWebsite website(settings);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock must end before the request is made, since the handler takes the same mutex
            // to answer it.
            const std::lock_guard lock(served->mutex);
            served->body = c.body;
        }
        const auto answer = website.request_update("linux-x86_64", "0.1.0");
        if (c.accepted) {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->has_value());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), WebsiteError::InvalidResponse);
        }
    }
}

// Ten of 1000 announced bytes arrive and then nothing more, so it is metadata_timeout that has to
// end the call. Running out of time counts as Unavailable even though a 200 status was already
// sent.
TEST_F(HttpWebsiteTest, AMetadataRequestOutOfTimeIsUnavailable)
{
    auto& site = server();
    serve_stalled(site, std::string(kMetadataPath), 200, 1000);
    site.start();
    auto settings = settings_for(site);
    settings.metadata_timeout = 300ms;
    HttpUpdateWebsite website(settings);

    const auto started = std::chrono::steady_clock::now();
    const auto answer = website.request_update("linux-x86_64", "0.1.0");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    // Far above the 300 ms timeout to allow for a slow machine, yet enough to show that the call
    // did not wait for the rest of the body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The counterpart of the timeout case: here the connection closes by itself after 10 of 1000
// bytes, and the answer counts as malformed, not as unavailable.
TEST_F(HttpWebsiteTest, ABrokenMetadataBodyIsAnInvalidResponse)
{
    auto& site = server();
    site.server().Get(std::string(kMetadataPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{\"version\"", 10);
            return false;  // the connection closes short of the announced length
        });
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto answer = website.request_update("linux-x86_64", "0.1.0");

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::InvalidResponse);
}

// A base URL with a numeric loopback address is turned down when the website is built. After that
// base() is empty and both calls fail at once, without a request and without a log line.
TEST_F(HttpWebsiteTest, ALoopbackAddressIsNoBaseAndNothingIsSent)
{
    auto& site = server();
    site.start();
    auto settings = settings_for(site);
    // Names the port of the running server, so a request count of zero shows that the client held
    // back and not that nobody was listening.
    settings.base_url = "http://127.0.0.1:" + std::to_string(site.port()) + "/";
    HttpUpdateWebsite website(settings);

    EXPECT_FALSE(website.base());
    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    // The empty braces stand for no progress callback and a stop token that can never be
    // triggered.
    const auto download = website.download_package_with_progress(site.url("p"), directory_.path() / "p", {}, {});
    EXPECT_FALSE(download);
    EXPECT_EQ(site.request_count(), 0u);
    EXPECT_TRUE(log_->entries().empty());
}

// Both arguments are checked before the connection. The first pair has a target other than the one
// used elsewhere here, the second a version without its patch number. The error is the same as for
// a 400 answer, so the request count is what shows that no server was asked.
TEST_F(HttpWebsiteTest, AForeignTargetOrAVersionThatIsNotSemanticIsABadRequestNotSent)
{
    auto& site = server();
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    for (const auto& [target, version] : {std::pair{"darwin-aarch64", "0.1.0"}, std::pair{"linux-x86_64", "0.1"}}) {
        SCOPED_TRACE(std::string(target) + " " + version);
        const auto answer = website.request_update(target, version);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), WebsiteError::BadRequest);
    }
    EXPECT_EQ(site.request_count(), 0u);
}

TEST_F(HttpWebsiteTest, NoServerListeningIsUnavailable)
{
    int port = 0;
    {
        // Constructed only to obtain a port and destroyed without being started, so nothing
        // listens there when the client connects.
        LocalUpdateServer closed;
        port = closed.port();
    }
    HttpUpdateWebsiteSettings settings;
    settings.base_url = "http://localhost:" + std::to_string(port) + "/";
    settings.log = log_;
    HttpUpdateWebsite website(settings);

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    EXPECT_FALSE(website.download_package_with_progress("http://localhost:" + std::to_string(port) + "/p",
                                                        directory_.path() / "p", {}, {}));
    // Two calls failed but there is one line: a failed metadata request does not write the
    // download message.
    EXPECT_EQ(failure_lines(), std::vector{line("connection")});
}

// Builds a chain of redirects on one server. /hop/N sends the client to /hop/N-1, and /hop/0
// serves the offer.
TEST_F(HttpWebsiteTest, FollowsRedirectsWithinTheLocalOriginUpToTen)
{
    auto& site = server();
    site.server().Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0)
            response.set_content(std::string(kOfferJson), "application/json");
        else
            response.set_redirect("/hop/" + std::to_string(left - 1));
    });
    // The total number of redirects, counting the one from the metadata path. With 10 the client
    // goes to /hop/9, and nine more redirects lead it to /hop/0.
    auto hops = std::make_shared<std::atomic<int>>(10);
    site.server().Get(std::string(kMetadataPath), [hops](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/hop/" + std::to_string(*hops - 1));
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto followed = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_TRUE(followed) << display(followed.error()) << " after " << site.request_count();
    EXPECT_TRUE(followed->has_value());
    // The first request plus one for each of the ten redirects.
    EXPECT_EQ(site.request_count(), 11u);

    *hops = 11;
    // With 11 the chain starts at /hop/10 and needs one redirect more than the limit, so the offer
    // at its end is not reached.
    const auto too_many = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), WebsiteError::Unavailable);
}

// Two servers on different ports are different origins. The target would serve a valid offer, so
// following the redirect would turn the metadata request into a success and raise the count of the
// second server.
TEST_F(HttpWebsiteTest, ARedirectToAnotherOriginOverHttpIsNotFollowed)
{
    auto& elsewhere = server();
    elsewhere.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kOfferJson), "application/json");
    });
    elsewhere.start();
    auto& site = server();
    site.server().Get(std::string(kMetadataPath), [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(elsewhere.url("moved"));
    });
    site.server().Get("/package", [&](const httplib::Request&, httplib::Response& response) {
        // The body is set as well because a redirect that is not followed is treated as the final
        // answer, and its storage code is then read like that of any refused answer.
        response.set_redirect(elsewhere.url("moved"), 307);
        response.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    EXPECT_FALSE(website.download_package_with_progress(site.url("package"), directory_.path() / "p", {}, {}));
    EXPECT_EQ(elsewhere.request_count(), 0u);
    // The status is that of the redirect itself, which shows that the client stopped there.
    EXPECT_EQ(failure_lines(), std::vector{line("http_response", 307, "AccessDenied")});
    EXPECT_FALSE(std::filesystem::exists(directory_.path() / "p"));
}

// The self-signed certificate is accepted because settings_for passes the server's certificate
// file as ca_file. The same settings serve the metadata request and the download.
TEST_F(HttpWebsiteTest, SpeaksHttpsWithTheCertificateTheConstructorTrusts)
{
    auto& site = server(LocalUpdateServer::Tls::SelfSigned);
    site.server().Get(std::string(kMetadataPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kOfferJson), "application/json");
    });
    site.server().Get("/package", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("package bytes", "application/octet-stream");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_TRUE(answer) << display(answer.error());
    EXPECT_TRUE(answer->has_value());
    ASSERT_TRUE(website.download_package_with_progress(site.url("package"), directory_.path() / "p", {}, {}));
    EXPECT_EQ(test_support::read_file(directory_.path() / "p"), "package bytes");
}

TEST_F(HttpWebsiteTest, AnUntrustedCertificateIsNoAnswer)
{
    auto& site = server(LocalUpdateServer::Tls::SelfSigned);
    site.server().Get(std::string(kMetadataPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kOfferJson), "application/json");
    });
    site.start();
    auto settings = settings_for(site);
    settings.ca_file.reset();  // the system's certificates do not know the test's
    HttpUpdateWebsite website(settings);

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    EXPECT_FALSE(website.download_package_with_progress(site.url("package"), directory_.path() / "p", {}, {}));
    // The server is listening, so the stage differs from the "connection" of a closed port: the
    // failure comes later, when the certificate is checked.
    EXPECT_EQ(failure_lines(), std::vector{line("transport")});
}

// Trust in the first server is in order here, since its certificate is passed in the settings.
// What must fail is the step down from HTTPS to HTTP, for the metadata and the package alike.
TEST_F(HttpWebsiteTest, AnHttpsSiteRedirectingToHttpIsRefused)
{
    auto& plain = server();
    plain.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kOfferJson), "application/json");
    });
    plain.start();
    auto& site = server(LocalUpdateServer::Tls::SelfSigned);
    site.server().Get(std::string(kMetadataPath), [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.url("moved"));
    });
    site.server().Get("/package", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.url("moved"));
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    EXPECT_FALSE(website.download_package_with_progress(site.url("package"), directory_.path() / "p", {}, {}));
    // set_redirect answers with 302 unless told otherwise, and without a body there is no storage
    // code to report.
    EXPECT_EQ(failure_lines(), std::vector{line("http_response", 302)});
    EXPECT_EQ(plain.request_count(), 0u);
}

// Here the package URL itself is plain HTTP, not a redirect. It is judged against the scheme of
// the base before a connection is made, so the line has its own stage and a null status. Both
// servers run, which gives the zero count its meaning.
TEST_F(HttpWebsiteTest, AnHttpPackageUrlUnderAnHttpsBaseIsRefusedWithoutARequest)
{
    auto& plain = server();
    plain.start();
    auto& site = server(LocalUpdateServer::Tls::SelfSigned);
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    EXPECT_FALSE(website.download_package_with_progress(plain.url("package"), directory_.path() / "p", {}, {}));
    EXPECT_EQ(failure_lines(), std::vector{line("url_policy")});
    EXPECT_EQ(plain.request_count() + site.request_count(), 0u);
}

// One call of the progress callback, kept so that the whole sequence can be checked after the
// download.
struct Progress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// Downloads the same 307200 bytes once with an announced length and once chunked, then an empty
// package. The written file must match byte for byte, and the progress reports must fit the way
// the body was sent.
TEST_F(HttpWebsiteTest, StreamsThePackageWithAndWithoutALength)
{
    const auto served = std::make_shared<const std::string>(bytes_of(300 * 1024));
    const std::string& package = *served;
    auto& site = server();
    site.server().Get("/sized", [served](const httplib::Request&, httplib::Response& response) {
        response.set_content(*served, "application/octet-stream");
    });
    site.server().Get("/chunked", [served](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [served](std::size_t offset, httplib::DataSink& sink) {
                const std::string& package = *served;
                // A chunked body has no length, so the provider has to call done() once the offset
                // reaches the end. Otherwise the client would keep waiting for another piece.
                if (offset >= package.size()) {
                    sink.done();
                    return true;
                }
                // 300 KiB in pieces of 16 KiB makes 18 full pieces and a last one of 12 KiB.
                const auto piece = std::min<std::size_t>(16 * 1024, package.size() - offset);
                return sink.write(package.data() + offset, piece);
            });
    });
    site.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/octet-stream");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    struct Case {
        std::string_view path;
        std::size_t size;
        std::optional<std::uint64_t> total;
    };
    // The total is known only from an announced length, so the chunked case expects none. For the
    // empty package the total is not compared, because no report is expected at all.
    const Case cases[] = {{"sized", package.size(), package.size()},
                          {"chunked", package.size(), std::nullopt},
                          {"empty", 0, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = directory_.path() / c.path;
        std::vector<Progress> reports;
        const auto result =
            website.download_package_with_progress(site.url(c.path), file,
                                                   [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                                       reports.push_back({received, total});
                                                   },
                                                   {});
        ASSERT_TRUE(result);
        EXPECT_EQ(test_support::read_file(file), package.substr(0, c.size));
        if (c.size == 0) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_FALSE(reports.empty());
        // The last report must cover the whole package, so a caller can show completion from the
        // callback alone.
        EXPECT_EQ(reports.back().received, c.size);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].total, c.total);
            if (i > 0) {
                // Strictly greater: a report without new bytes would fail here.
                EXPECT_GT(reports[i].received, reports[i - 1].received);
            }
        }
    }
    EXPECT_TRUE(failure_lines().empty());
}

// Downloads from paths that all answer with something other than 200. Each must leave no file and
// log its status, plus the storage code if the body holds one that the client knows.
TEST_F(HttpWebsiteTest, ARefusedAnswerNamesItsStatusAndAKnownStorageCode)
{
    struct Case {
        std::string_view path;
        int status;
        std::string body;
        std::optional<std::string> code;
    };
    // "unknown" has the right form but an unlisted code, and "beyond" has a known code after 5000
    // other bytes, past the part of the body that is examined. Both report none. "created" shows
    // that 201 is refused too and that the code is found without an enclosing Error element.
    const Case cases[] = {
        {"denied", 403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "AccessDenied"},
        {"missing", 404, "<Error><Code>NoSuchKey</Code></Error>", "NoSuchKey"},
        {"unknown", 500, "<Error><Code>Teapot</Code></Error>", std::nullopt},
        {"html", 500, "<html><body>oops</body></html>", std::nullopt},
        {"beyond", 500, std::string(5000, ' ') + "<Code>NoSuchKey</Code>", std::nullopt},
        {"created", 201, "<Code>SlowDown</Code>", "SlowDown"},
    };
    auto& site = server();
    for (const auto& c : cases)
        site.server().Get("/" + std::string(c.path), [c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/xml");
        });
    site.start();
    HttpUpdateWebsite website(settings_for(site));

    std::vector<nlohmann::json> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = directory_.path() / c.path;
        const auto result = website.download_package_with_progress(site.url(c.path), file, {}, {});
        ASSERT_FALSE(result);
        // Unlike a metadata request, a download does not map 403 or 404 to an error of their own.
        // The status is found only in the log line.
        EXPECT_EQ(result.error(), WebsiteError::Unavailable);
        EXPECT_FALSE(std::filesystem::exists(file));
        expected.push_back(line("http_response", c.status, c.code));
    }
    // Compares the whole list at once, so the order of the lines and their number count too.
    EXPECT_EQ(failure_lines(), expected);
}

// The refusal is known from the status; the body is read only for its code. When that takes longer
// than storage_code_time the client gives up on the code and still logs the 403.
TEST_F(HttpWebsiteTest, ARefusedBodyThatDoesNotEndInTimeShowsNoCode)
{
    auto& site = server();
    serve_stalled(site, "/stalled", 403, std::nullopt);
    site.start();
    auto settings = settings_for(site);
    settings.storage_code_time = 200ms;
    HttpUpdateWebsite website(settings);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(website.download_package_with_progress(site.url("stalled"), directory_.path() / "p", {}, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(failure_lines(), std::vector{line("http_response", 403)});
}

// Ten bytes arrive, so the transfer has begun before it falls silent for longer than
// download_stall_time. The partial file must not stay behind, where it could be taken for a
// package.
TEST_F(HttpWebsiteTest, AStalledTransferEndsAsATimeOutAndItsFileIsRemoved)
{
    auto& site = server();
    serve_stalled(site, "/stalled", 200, 100000);
    site.start();
    auto settings = settings_for(site);
    settings.download_stall_time = 1s;
    HttpUpdateWebsite website(settings);
    const auto file = directory_.path() / "p";

    EXPECT_FALSE(website.download_package_with_progress(site.url("stalled"), file, {}, {}));
    // No status is given although the server sent 200: the answer was accepted and the transfer
    // failed afterwards.
    EXPECT_EQ(failure_lines(), std::vector{line("timeout")});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The connection ends after 10 of 100000 announced bytes. Without the comparison with the
// announced length this would look like a complete, very small package.
TEST_F(HttpWebsiteTest, ABodyCutShortIsATransportFailureAndItsFileIsRemoved)
{
    auto& site = server();
    site.server().Get("/short", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("abcdefghij", 10);
                                          return false;
                                      });
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));
    const auto file = directory_.path() / "p";

    EXPECT_FALSE(website.download_package_with_progress(site.url("short"), file, {}, {}));
    EXPECT_EQ(failure_lines(), std::vector{line("transport")});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The download must create its file itself. If the path is taken it fails at that step, and the
// removal that follows other failures must not touch a file the download did not create.
TEST_F(HttpWebsiteTest, AnExistingFileIsNeverOverwritten)
{
    auto& site = server();
    site.server().Get("/package", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("package bytes", "application/octet-stream");
    });
    site.start();
    HttpUpdateWebsite website(settings_for(site));
    const auto file = directory_.path() / "p";
    test_support::write_file(file, "already there");

    EXPECT_FALSE(website.download_package_with_progress(site.url("package"), file, {}, {}));
    EXPECT_EQ(failure_lines(), std::vector{line("create_file")});
    EXPECT_EQ(test_support::read_file(file), "already there");
}

// Lets the disk side fail instead of the network: the package has 65536 bytes, but the process may
// write files of no more than 1024.
TEST_F(HttpWebsiteTest, AFileThatCannotTakeThePackageIsAWriteFailureAndIsRemoved)
{
    const std::string package = bytes_of(64 * 1024);
    auto& site = server();
    site.server().Get("/package", [package](const httplib::Request&, httplib::Response& response) {
        response.set_content(package, "application/octet-stream");
    });
    site.start();
    const auto file = directory_.path() / "p";

    // The file-size limit is process-wide: it is set only in a child.
    const auto child = test_support::run_bounded_in_child([&] {
        // By default this signal ends the process when the limit is passed. Ignored, it lets the
        // write fail with an error that the client can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, and an unprivileged process cannot raise the hard
        // one again.
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        HttpUpdateWebsite website(settings_for(site));
        if (website.download_package_with_progress(site.url("package"), file, {}, {}))
            return 3;
        // The log is checked here because the child writes to its own copy of it. The exit codes
        // tell the cases apart: 2 for the limit, 3 for a download that succeeded, 4 for a wrong
        // log.
        return failure_lines() == std::vector{line("write_file")} ? 0 : 4;
    });

    EXPECT_TRUE(child.exited_with(0)) << child.status << " " << child.standard_error;
    // The file system is shared with the child, so the removal can be checked from the parent.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Stopping is the caller's own wish and not a failure, so the result is an error but nothing is
// logged. The partial file is removed as after a failure.
TEST_F(HttpWebsiteTest, AStopRequestEndsTheTransferSilentlyAndRemovesTheFile)
{
    auto& site = server();
    serve_stalled(site, "/stalled", 200, 100000);
    site.start();
    HttpUpdateWebsite website(settings_for(site));
    const auto file = directory_.path() / "p";
    std::stop_source stop;
    // Set by the first progress report. The stop therefore comes after bytes have arrived, in the
    // middle of the stalled transfer and not before it starts.
    std::atomic<bool> started = false;

    // Declared after stop and started, so it is joined before they are destroyed. It needs a
    // thread of its own because the download blocks the test's thread.
    std::jthread stopper([&] {
        while (!started)
            std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    const auto result = website.download_package_with_progress(
        site.url("stalled"), file, [&](std::uint64_t, std::optional<std::uint64_t>) { started = true; },
        stop.get_token());

    EXPECT_FALSE(result);
    EXPECT_TRUE(failure_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace talvaro::application_update
