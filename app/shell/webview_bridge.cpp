#include "shell/webview_bridge.hpp"

#include "shell/detail/bridge_script.hpp"
#include "shell/detail/main_loop.hpp"
#include "shell/detail/page_call.hpp"

#include <algorithm>

namespace talvaro::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string dump(const ordered_json& value)
{
    // Agent text may hold invalid UTF-8; it is replaced rather than failing the delivery.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json rejection(std::string message)
{
    return ordered_json{{"message", std::move(message)}};
}

}  // namespace

core::Result<void, commands::EventEmitError> WebViewEvents::deliver(std::string_view name,
                                                                    const nlohmann::ordered_json& payload)
{
    std::vector<std::shared_ptr<WebViewBridge>> targets;
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(bridges_, [](const auto& bridge) { return bridge.expired(); });
        for (const auto& bridge : bridges_)
            if (auto target = bridge.lock())
                targets.push_back(std::move(target));
    }
    for (const auto& target : targets)
        target->deliver(name, payload);
    return {};
}

void WebViewEvents::add(const std::shared_ptr<WebViewBridge>& bridge)
{
    const std::lock_guard lock(mutex_);
    bridges_.push_back(bridge);
}

std::shared_ptr<WebViewBridge> WebViewBridge::attach(WebKitWebView* view, WebKitUserContentManager* manager,
                                                     WebViewBridgeOptions options)
{
    auto events = options.events;
    std::shared_ptr<WebViewBridge> bridge(new WebViewBridge(view, manager, std::move(options)));
    if (events)
        events->add(bridge);
    return bridge;
}

WebViewBridge::WebViewBridge(WebKitWebView* view, WebKitUserContentManager* manager, WebViewBridgeOptions options)
    : view_(view), manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), options_(std::move(options))
{
    const std::string script(detail::kBridgeScript);
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user_script);
    webkit_user_script_unref(user_script);

    const std::string channel(detail::kBridgeChannel);
    webkit_user_content_manager_register_script_message_handler(manager_, channel.c_str());
    message_handler_ = g_signal_connect(manager_, ("script-message-received::" + channel).c_str(),
                                        G_CALLBACK(&WebViewBridge::on_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebViewBridge::on_load_changed), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(&WebViewBridge::on_destroy), this);
}

WebViewBridge::~WebViewBridge()
{
    if (view_ != nullptr)
        g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handler_disconnect(manager_, message_handler_);
    const std::string channel(detail::kBridgeChannel);
    webkit_user_content_manager_unregister_script_message_handler(manager_, channel.c_str());
    g_object_unref(manager_);
}

void WebViewBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    static_cast<WebViewBridge*>(self)->receive(text != nullptr ? std::string_view(text) : std::string_view());
    g_free(text);
}

void WebViewBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<WebViewBridge*>(self)->listening_.clear();
}

void WebViewBridge::on_destroy(GtkWidget*, gpointer self)
{
    auto* bridge = static_cast<WebViewBridge*>(self);
    g_signal_handlers_disconnect_by_data(bridge->view_, bridge);
    bridge->view_ = nullptr;
}

bool WebViewBridge::from_own_origin() const
{
    if (view_ == nullptr)
        return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && navigation_allowed(uri, kApplicationScheme, options_.development_origin);
}

void WebViewBridge::receive(std::string_view message)
{
    // The page's own origin only: a page of any other origin gets no answer at all.
    if (!from_own_origin())
        return;
    // Read without building a tree too deep to copy or destroy on this thread's stack; nothing
    // the page sends may throw inside a GTK callback.
    auto call = detail::read_page_call(message);
    if (!call)
        return;
    const auto id = call->id;
    const auto& command = call->command;
    // Replies may come from a worker thread; they reach the page through the main loop.
    std::weak_ptr<WebViewBridge> weak = weak_from_this();
    auto resolver = [weak, id](commands::CommandAnswer answer) {
        detail::post_to_main_loop([weak, id, answer = std::move(answer)]() mutable {
            if (auto bridge = weak.lock())
                bridge->answer(id, std::move(answer));
        });
    };
    if (call->too_deep) {
        resolver(commands::CommandAnswer::reject(commands::invalid_argument_error(
            command, "args", "nested deeper than " + std::to_string(detail::kMaxPageMessageDepth) + " levels")));
        return;
    }
    if (command.starts_with("plugin:")) {
        answer_builtin(id, command, call->arguments);
        return;
    }
    if (!options_.dispatcher->dispatch(command, std::move(call->arguments), resolver))
        resolver(commands::CommandAnswer::reject(rejection("unknown command `" + command + "`")));
}

void WebViewBridge::answer_builtin(std::int64_t id, const std::string& command, const nlohmann::json& arguments)
{
    auto reply = [&](commands::CommandAnswer answer) {
        std::weak_ptr<WebViewBridge> weak = weak_from_this();
        detail::post_to_main_loop([weak, id, answer = std::move(answer)]() mutable {
            if (auto bridge = weak.lock())
                bridge->answer(id, std::move(answer));
        });
    };
    const auto& context = *options_.context;
    if (!context.grants_builtin(command, options_.window_label)) {
        reply(commands::CommandAnswer::reject(rejection("`" + command + "` is not allowed in this window")));
        return;
    }
    const auto event_argument = [&]() -> std::optional<std::string> {
        const auto it = arguments.is_object() ? arguments.find("event") : arguments.end();
        if (it == arguments.end() || !it->is_string() || !commands::is_valid_event_name(it->get<std::string>()))
            return std::nullopt;
        return it->get<std::string>();
    };
    if (command == "plugin:app|name" || command == "plugin:app|version" || command == "plugin:app|identifier") {
        const auto& identity = context.identity;
        const auto value = command == "plugin:app|name" ? identity.product_name
            : command == "plugin:app|version"           ? identity.version
                                                        : identity.identifier;
        reply(commands::CommandAnswer::reply(std::string(value)));
        return;
    }
    const auto event = event_argument();
    if (!event) {
        reply(commands::CommandAnswer::reject(rejection("`" + command + "` needs a valid event name in `event`")));
        return;
    }
    if (command == "plugin:event|listen") {
        ++listening_[*event];
    } else if (command == "plugin:event|unlisten") {
        if (const auto it = listening_.find(*event); it != listening_.end() && --it->second <= 0)
            listening_.erase(it);
    } else if (command == "plugin:event|emit") {
        const auto payload = arguments.contains("payload") ? ordered_json(arguments.at("payload")) : ordered_json();
        if (options_.events)
            core::discard(options_.events->deliver(*event, payload));  // delivery to pages cannot fail
    }
    reply(commands::CommandAnswer::reply(nullptr));
}

void WebViewBridge::deliver(std::string_view name, const nlohmann::ordered_json& payload)
{
    auto envelope = dump(ordered_json{{"kind", "event"}, {"event", name}, {"payload", payload}});
    std::weak_ptr<WebViewBridge> weak = weak_from_this();
    detail::post_to_main_loop([weak, name = std::string(name), envelope = std::move(envelope)] {
        auto bridge = weak.lock();
        if (bridge && bridge->listening_.contains(name))
            bridge->send(envelope);
    });
}

void WebViewBridge::answer(std::int64_t id, commands::CommandAnswer answer)
{
    send(
        dump(ordered_json{{"kind", "reply"}, {"id", id}, {"ok", answer.resolved}, {"value", std::move(answer.value)}}));
}

void WebViewBridge::send(const std::string& envelope)
{
    if (view_ == nullptr)
        return;
    // The JSON goes in as the value of the argument `message`, never spliced into script text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(envelope.c_str()));
    const std::string body(detail::kReceiveCall);
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace talvaro::shell
