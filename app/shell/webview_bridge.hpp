#pragma once

// The bridge between a page and the command layer. A script injected at document start offers the
// page `invoke(command, args)` and `listen(event, handler)`; the page's messages reach the script
// message handler here, which answers built-ins itself and hands application commands to the
// dispatcher. Replies and events reach the page through the main loop, as the argument of a
// function call, never as script text built from their JSON.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "shell/context.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::shell {

class WebViewBridge;

// Every attached page, as one event sink: an event goes to each page that listens for its name.
// Delivery may be called from any thread and never waits for the main thread.
class WebViewEvents : public commands::EventSink {
public:
    core::Result<void, commands::EventEmitError> deliver(std::string_view name,
                                                         const nlohmann::ordered_json& payload) override;

    void add(const std::shared_ptr<WebViewBridge>& bridge);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<WebViewBridge>> bridges_;
};

struct WebViewBridgeOptions {
    const ShellContext* context = nullptr;  // outlives the bridge
    std::string window_label;
    commands::CommandDispatcher* dispatcher = nullptr;  // outlives the bridge
    std::shared_ptr<WebViewEvents> events;  // where the page's own emits go
    // Admitted besides the application's own origin (a development build's server).
    std::optional<ParsedUrl> development_origin;
};

class WebViewBridge : public std::enable_shared_from_this<WebViewBridge> {
public:
    // Installs the script and the message handler into `manager`, whose web view is `view`, and
    // joins `options.events`. Call on the main thread before the view loads a page.
    static std::shared_ptr<WebViewBridge> attach(WebKitWebView* view, WebKitUserContentManager* manager,
                                                 WebViewBridgeOptions options);

    WebViewBridge(const WebViewBridge&) = delete;
    WebViewBridge& operator=(const WebViewBridge&) = delete;
    ~WebViewBridge();

    // Queues the event for the page when it listens for `name`; from any thread.
    void deliver(std::string_view name, const nlohmann::ordered_json& payload);

private:
    WebViewBridge(WebKitWebView* view, WebKitUserContentManager* manager, WebViewBridgeOptions options);

    static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget* view, gpointer self);

    // Main thread only from here on.
    void receive(std::string_view message);
    bool from_own_origin() const;
    void answer(std::int64_t id, commands::CommandAnswer answer);
    void answer_builtin(std::int64_t id, const std::string& command, const nlohmann::json& arguments);
    void send(const std::string& envelope);

    WebKitWebView* view_;  // cleared when the widget goes
    WebKitUserContentManager* manager_;
    gulong message_handler_ = 0;
    WebViewBridgeOptions options_;
    std::map<std::string, int, std::less<>> listening_;  // event name → listeners on the page
};

}  // namespace talvaro::shell
