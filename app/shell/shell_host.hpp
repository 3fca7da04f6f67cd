#pragma once

// What the theme and the application menu ask of the application: its web-view windows and a
// way to hand plain events to every listener of the interface.

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace talvaro::shell {

// An event that did not reach the interface, with the text that says why.
struct PlainEventError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

// Emits one event by name to every listener; a failure says the event did not go out.
using PlainEventEmitter =
    std::function<core::Result<void, PlainEventError>(std::string_view name, const nlohmann::ordered_json& payload)>;

// One window of the application showing the interface.
struct WebViewWindow {
    std::string label;  // "main" for the main window
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
};

// The web-view windows in the shell's order; called on the main thread.
using WebViewWindows = std::function<std::vector<WebViewWindow>()>;

}  // namespace talvaro::shell
