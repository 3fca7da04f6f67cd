/*
 * Drives the default GTK main context by hand, so that a test can wait for asynchronous work on
 * its own thread. Everything rests on spin_until: spin_for gives it a condition on the clock, and
 * call_in_page starts a script and spins until the callback has filled in the answer.
 */
#include "gui.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <thread>

namespace talvaro::shell::testing {

bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE keeps the iteration from blocking. When nothing was ready, a 2 ms sleep spares the
        // processor and still lets the deadline be checked.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void spin_for(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    // The condition comes true just past `duration`; the doubled timeout keeps the deadline from
    // ending the wait first.
    spin_until([until] { return std::chrono::steady_clock::now() > until; }, duration * 2);
}

std::string call_in_page(WebKitWebView* view, const std::string& body)
{
    std::optional<std::string> answer;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<std::optional<std::string>*>(data);
            GError* error = nullptr;
            auto* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                out = std::string("error: ") + (error != nullptr ? error->message : "unknown");
                g_clear_error(&error);
                return;
            }
            char* json = jsc_value_to_json(value, 0);
            out = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
        },
        &answer);
    if (!spin_until([&] { return answer.has_value(); }))
        return "error: no answer from the page";
    return *answer;
}

}  // namespace talvaro::shell::testing
