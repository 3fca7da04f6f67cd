#include "web_view_window.hpp"

#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace talvaro::shell::testing {
namespace {

constexpr const char* kPage = "<html><body><script>window.received = [];</script></body></html>";

void initialize_gtk()
{
    // Compositing costs memory and time under Xvfb and shows nothing a test looks at.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("no display: run under scripts/with-own-display");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer loaded)
{
    if (event == WEBKIT_LOAD_FINISHED)
        *static_cast<bool*>(loaded) = true;
}

struct Evaluation {
    bool done = false;
    std::string json;
    std::string error;
};

void on_evaluated(GObject* web_view, GAsyncResult* result, gpointer data)
{
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web_view), result, &error);
    if (value == nullptr) {
        evaluation->error = error->message;
        g_error_free(error);
    } else {
        char* text = jsc_value_to_json(value, 0);
        evaluation->json = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
    }
    evaluation->done = true;
}

std::string read_line(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

}  // namespace

bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!g_main_context_pending(nullptr))
            g_usleep(1000);
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

bool gtk_prefers_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

void set_gtk_prefers_dark(bool dark)
{
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

WebViewWindowFixture::WebViewWindowFixture()
{
    initialize_gtk();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 400, 300);
    web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    bool loaded = false;
    const auto handler = g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), &loaded);
    webkit_web_view_load_html(web_view_, kPage, "about:blank");
    gtk_widget_show_all(GTK_WIDGET(window_));
    const bool ready = spin_until([&] { return loaded; });
    g_signal_handler_disconnect(web_view_, handler);
    if (!ready)
        throw std::runtime_error("the test page did not load");
}

WebViewWindowFixture::~WebViewWindowFixture()
{
    if (GTK_IS_WIDGET(window_))
        gtk_widget_destroy(GTK_WIDGET(window_));
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
}

WebViewWindows WebViewWindowFixture::windows() const
{
    return [window = window_, web_view = web_view_] { return std::vector<WebViewWindow>{{"main", window, web_view}}; };
}

PlainEventEmitter WebViewWindowFixture::emitter()
{
    return [web_view = web_view_, refusing = refusing_](
               std::string_view name, const nlohmann::ordered_json& payload) -> core::Result<void, PlainEventError> {
        if (*refusing)
            return std::unexpected(PlainEventError{"the page is gone"});
        const auto script = "window.received.push(" + nlohmann::ordered_json::array({name, payload}).dump() + ");";
        webkit_web_view_evaluate_javascript(web_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return {};
    };
}

nlohmann::json WebViewWindowFixture::received_events()
{
    return evaluate("window.received");
}

nlohmann::json WebViewWindowFixture::evaluate(const std::string& script)
{
    Evaluation evaluation;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated,
                                        &evaluation);
    if (!spin_until([&] { return evaluation.done; }))
        throw std::runtime_error("the page did not answer");
    if (!evaluation.error.empty())
        throw std::runtime_error("the page failed: " + evaluation.error);
    return nlohmann::json::parse(evaluation.json);
}

FakeSettingsPortal::FakeSettingsPortal(unsigned color_scheme)
{
    core::SpawnOptions options;
    options.program = FAKE_SETTINGS_PORTAL_PATH;
    options.args = {std::to_string(color_scheme)};
    options.pipe_stderr = false;
    auto spawned = core::ChildProcess::spawn(options);
    if (!spawned)
        throw std::runtime_error("the fake portal did not start: " + spawned.error().display());
    process_.emplace(std::move(*spawned));
    if (read_line(process_->stdout_fd(), test_support::kMustHappen) != "ready")
        throw std::runtime_error("the fake portal did not take its name (is there a session bus?)");
}

void FakeSettingsPortal::change(unsigned color_scheme)
{
    ASSERT_TRUE(process_->write_stdin(std::to_string(color_scheme) + "\n").has_value());
}

}  // namespace talvaro::shell::testing
