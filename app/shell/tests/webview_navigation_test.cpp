#include "shell/webview_navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvaro::shell {
namespace {

struct Case {
    std::string target;
    std::string scheme;
    std::optional<std::string> development_origin;
    bool allowed;
};

TEST(NavigationAllowedTest, AdmitsOnlyTheApplicationOriginAndAGivenDevelopmentOrigin)
{
    const std::string app = "talvaro";
    const std::optional<std::string> none;
    const std::optional<std::string> dev = "http://localhost:1420/";
    for (const auto& [target, scheme, development_origin, allowed] : std::vector<Case>{
             // What the main window passes: the application scheme on "localhost", any path.
             {"talvaro://localhost/index.html", app, none, true},
             {"talvaro://localhost/", app, none, true},
             {"talvaro://localhost/assets/index-1a2b3c4d.js?x=1#top", app, none, true},
             {"talvaro://localhost:80/index.html", app, none, false},
             {"talvaro://user@localhost/index.html", app, none, false},
             {"talvaro://:secret@localhost/index.html", app, none, false},
             {"talvaro://user:secret@localhost/index.html", app, none, false},
             {"talvaro://example.com/index.html", app, none, false},
             {"talvaro://talvaro.localhost/index.html", app, none, false},
             {"http://localhost/index.html", app, none, false},
             {"https://localhost/", app, none, false},
             {"http://localhost:1420/", app, none, false},
             {"http://talvaro.localhost/", app, none, false},
             {"https://example.com/", app, none, false},
             {"file:///etc/passwd", app, none, false},
             {"about:blank", app, none, false},
             {"not a url", app, none, false},
             // A development origin admits its own origin, and only that.
             {"http://localhost:1420/", app, dev, true},
             {"http://localhost:1420/some/page?q#f", app, dev, true},
             {"http://localhost:1421/", app, dev, false},
             {"https://localhost:1420/", app, dev, false},
             {"http://user@localhost:1420/", app, dev, false},
             {"talvaro://localhost/index.html", app, std::optional<std::string>("talvaro://localhost/"), true},
             {"talvaro://localhost:1/index.html", app, std::optional<std::string>("talvaro://localhost:1/"), false},
             // Served over https, the host is the scheme's name under "localhost".
             {"https://talvaro.localhost/index.html", "https", none, true},
             {"https://TALVARO.localhost/index.html", "https", none, true},
             {"http://talvaro.localhost/index.html", "https", none, false},
             {"https://talvaro.localhost:8443/index.html", "https", none, false},
             {"https://localhost/index.html", "https", none, false},
         }) {
        SCOPED_TRACE(target + " / " + scheme + " / " + development_origin.value_or("-"));
        std::optional<ParsedUrl> origin;
        if (development_origin) {
            auto parsed = parse_url(*development_origin);
            ASSERT_TRUE(parsed.has_value());
            origin = std::move(*parsed);
        }
        EXPECT_EQ(navigation_allowed(target, scheme, origin), allowed);
    }
}

}  // namespace
}  // namespace talvaro::shell
