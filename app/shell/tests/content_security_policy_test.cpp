// The policy the application page is served with, in a real web view: a request to another
// origin (a server of this test on 127.0.0.1, on a port of its own) is refused before it leaves
// the page. The same page under a policy that admits that origin reaches the server, so what
// refuses is the policy.

#include "shell_fixture.hpp"

#include <cairo.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace talvaro::shell {
namespace {

using nlohmann::json;
using testing::call_in_page;
using testing::ShellHarness;

constexpr std::string_view kReleasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";
constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src ipc: "
    "http://ipc.localhost http://localhost:1420 ws://localhost:1420";

// A 1 × 1 PNG image.
std::string pixel_png()
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// Another origin: http://127.0.0.1:<port>/ with a text any origin may read and an image,
// counting the requests that reach it.
class OtherOrigin {
public:
    OtherOrigin()
    {
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_header("Access-Control-Allow-Origin", "*");
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/data", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("from elsewhere", "text/plain");
        });
        server_.Get("/pixel.png", [png = pixel_png()](const httplib::Request&, httplib::Response& response) {
            response.set_content(png, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("no port on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~OtherOrigin()
    {
        // A stop before the loop runs would be missed.
        while (!server_.is_running())
            std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> requests_ = 0;
    std::thread thread_;
};

// What the page gets when it fetches the text and loads the image of `origin`, and the policy
// violations it is told of: their directives, and the policy each names (its first `violations`
// are waited for, since they are reported in tasks of their own).
json request_other_origin(WebKitWebView* view, const std::string& origin, int violations)
{
    return json::parse(call_in_page(view,
                                    "const origin = '" + origin + "'; const expected = " + std::to_string(violations) +
                                        ";"
                                        "const violations = [];"
                                        "document.addEventListener('securitypolicyviolation', (event) =>"
                                        "  violations.push([event.effectiveDirective, event.originalPolicy]));"
                                        "const fetched = await fetch(origin + '/data')"
                                        "  .then((response) => response.text()).then((text) => 'loaded ' + text,"
                                        "    (error) => 'refused ' + error.name);"
                                        "const image = await new Promise((resolve) => {"
                                        "  const img = new Image();"
                                        "  img.onload = () => resolve('loaded ' + img.naturalWidth);"
                                        "  img.onerror = () => resolve('refused');"
                                        "  img.src = origin + '/pixel.png';"
                                        "});"
                                        "for (let i = 0; i < 500 && violations.length < expected; ++i)"
                                        "  await new Promise((resolve) => setTimeout(resolve, 10));"
                                        "violations.sort();"
                                        "return {fetched, image, violations};"),
                       nullptr, false);
}

TEST(ContentSecurityPolicyTest, TheContextCarriesTheReleaseAndDevelopmentPolicies)
{
    const auto context = make_shell_context(test_assets());
    EXPECT_EQ(context.security.release_policy, kReleasePolicy);
    EXPECT_EQ(context.security.development_policy, kDevelopmentPolicy);
    EXPECT_EQ(context.security.policy(), kDevelopmentBuild ? kDevelopmentPolicy : kReleasePolicy);
}

TEST(ContentSecurityPolicyTest, RefusesAFetchAndAnImageFromAnotherOrigin)
{
    OtherOrigin other;
    ShellHarness harness;
    harness.open_main_window();

    // The page learns of both refusals, each under the policy this build serves.
    const std::string policy(harness.shell->context().security.policy());
    EXPECT_EQ(
        request_other_origin(harness.web_view(), other.origin(), 2),
        (json{{"fetched", "refused TypeError"},
              {"image", "refused"},
              {"violations", json::array({json::array({"connect-src", policy}), json::array({"img-src", policy})})}}));
    EXPECT_EQ(other.requests(), 0);
}

TEST(ContentSecurityPolicyTest, APolicyThatAdmitsTheOriginLetsTheSamePageReachIt)
{
    OtherOrigin other;
    const std::string admitting = "default-src 'self' " + other.origin() + "; style-src 'self' 'unsafe-inline'";
    auto context = make_shell_context(test_assets());
    context.security.release_policy = admitting;
    context.security.development_policy = admitting;
    ShellHarness harness(std::move(context));
    harness.open_main_window();

    EXPECT_EQ(request_other_origin(harness.web_view(), other.origin(), 0),
              (json{{"fetched", "loaded from elsewhere"}, {"image", "loaded 1"}, {"violations", json::array()}}));
    EXPECT_EQ(other.requests(), 2);
}

}  // namespace
}  // namespace talvaro::shell
