#pragma once

// What the window tests share: a real GTK window with a web view whose page records the events
// it is sent, waits on the GTK main loop, and the fake settings portal as a child process.

#include "core/process.hpp"
#include "shell/shell_host.hpp"
#include "support/must_happen.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace talvaro::shell::testing {

// Runs the default main context until `condition` holds or `timeout` passes.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = test_support::kMustHappen);

// GTK's dark preference of the default screen.
bool gtk_prefers_dark();
void set_gtk_prefers_dark(bool dark);

class WebViewWindowFixture {
public:
    // Shows a window labelled "main" holding a web view, once its page has loaded.
    WebViewWindowFixture();
    ~WebViewWindowFixture();
    WebViewWindowFixture(const WebViewWindowFixture&) = delete;
    WebViewWindowFixture& operator=(const WebViewWindowFixture&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }
    WebViewWindows windows() const;

    // Delivers an event into the page, as the bridge does; fails while `refuse` is set.
    PlainEventEmitter emitter();
    void refuse_events(bool refuse) { *refusing_ = refuse; }

    // The events the page has received, in order: [[name, payload], …].
    nlohmann::json received_events();

    // The page's result of `script`, as JSON text turned back into a value.
    nlohmann::json evaluate(const std::string& script);

private:
    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    std::shared_ptr<bool> refusing_ = std::make_shared<bool>(false);
};

// The desktop's settings portal, owning its name on the session bus until dropped.
class FakeSettingsPortal {
public:
    explicit FakeSettingsPortal(unsigned color_scheme);
    // Announces a new colour scheme.
    void change(unsigned color_scheme);

private:
    std::optional<core::ChildProcess> process_;
};

}  // namespace talvaro::shell::testing
