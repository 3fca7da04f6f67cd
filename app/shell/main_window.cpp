/*
 * Builds the first configured window around a web view and shows it once its page has loaded.
 * Creation connects the bridge, the navigation guard and the load hook, hands the window to the
 * shell, and only then starts the load. The finished load comes back through the hook, which looks
 * the window up in the shell by label. Data given to the signal handlers is heap-allocated and
 * freed with the connection that uses it.
 */
#include "shell/main_window.hpp"

#include "shell/application_scheme.hpp"
#include "shell/shell.hpp"
#include "shell/webview_bridge.hpp"

#include <string>

namespace talvaro::shell {
namespace {

// Carries its own copy of the label, since the handler runs long after create_main_window has
// returned.
struct PageLoadHook {
    Shell* shell;
    std::string label;
};

// TRUE tells WebKit the decision has been made here; FALSE leaves it to the default handling.
// `data` is the copy made by guard_navigation and is only read.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    const auto* development_origin = static_cast<const std::optional<ParsedUrl>*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Response decisions are not filtered, so they take WebKit's default path.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The null test comes first, and a request without an address is refused like a disallowed
    // one.
    if (uri == nullptr || !navigation_allowed(uri, kApplicationScheme, *development_origin)) {
        // Stays on the current page; nothing is reported or opened elsewhere.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// `window.open` does not pass decide-policy: the new web view is refused here.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    const auto* hook = static_cast<const PageLoadHook*>(data);
    handle_page_load(*hook->shell, hook->label, event);
}

GdkPixbuf* window_icon(const WindowIcon& icon)
{
    // The bytes are wrapped without copying, so the icon data must outlive the returned pixbuf.
    auto* bytes = g_bytes_new_static(icon.data(), icon.size());
    // Four channels of 8 bits give a row of side times 4 bytes; a side of 32 pixels would make
    // rows of 128 bytes. The pixbuf keeps its own reference to the bytes, and the caller owns the
    // pixbuf.
    auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide, kWindowIconSide,
                                             kWindowIconSide * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// A web view serving the application scheme from the embedded assets, with the page's
// content manager `content`, no file access and no windows opened by script.
WebKitWebView* new_web_view(const ShellContext& context, WebKitUserContentManager* content)
{
    auto* web_context = webkit_web_context_new();
    register_application_scheme(web_context, context.assets, context.security.policy());
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, kDevelopmentBuild);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The context, content manager and settings are passed at construction, because WebKit accepts
    // the first two only then. The new view has a floating reference, which the window's container
    // takes over in new_window.
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(web_context);
    return web_view;
}

// Keeps the web view on the application's own pages: other navigations and new windows are refused.
void guard_navigation(WebKitWebView* web_view, const std::optional<ParsedUrl>& development_origin)
{
    // The handler gets a heap copy of the origin because the caller's is a local; the closure's
    // destroy notify deletes it on disconnection.
    g_signal_connect_data(
        web_view, "decide-policy", G_CALLBACK(decide_policy), new std::optional<ParsedUrl>(development_origin),
        [](gpointer data, GClosure*) { delete static_cast<std::optional<ParsedUrl>*>(data); }, GConnectFlags{});
    g_signal_connect(web_view, "create", G_CALLBACK(refuse_new_window), nullptr);
}

// The top-level window of `entry` around `web_view`, not yet shown.
GtkWindow* new_window(const WindowEntry& entry, const WindowIcon* icon, WebKitWebView* web_view)
{
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(entry.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, entry.width, entry.height);
    if (icon != nullptr) {
        auto* pixbuf = window_icon(*icon);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }
    // GTK's own size request is the minimum, so it holds with or without a window manager.
    gtk_widget_set_size_request(GTK_WIDGET(web_view), entry.min_width, entry.min_height);
    // The view is shown here while the window stays hidden, so presenting the window later is
    // enough to reveal both.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    gtk_widget_show(GTK_WIDGET(web_view));
    return window;
}

// The development server's page in a development build, else the entry's embedded page.
std::string first_page(const ShellContext& context, const WindowEntry& entry)
{
    if (kDevelopmentBuild)
        return context.development_url.text;
    return std::string(kApplicationScheme) + "://" + std::string(kApplicationHost) + "/" + std::string(entry.page);
}

}  // namespace

core::Result<void, ShellError> create_main_window(Shell& shell)
{
    const auto& context = shell.context();
    if (context.windows.empty())
        return std::unexpected(ShellError{"The main window configuration is unavailable.", ShellErrorKind::MainWindow});
    const auto& entry = context.windows.front();
    const std::string label(entry.label);
    // Checked before any widget is created, so this refusal leaves nothing to release.
    if (shell.window(label) != nullptr)
        return std::unexpected(
            ShellError{"a window labelled \"" + label + "\" exists already", ShellErrorKind::MainWindow});

    // Stays empty outside a development build, so neither the guard nor the bridge is given an
    // extra origin.
    std::optional<ParsedUrl> development_origin;
    if constexpr (kDevelopmentBuild)
        development_origin = context.development_url;

    auto* content = webkit_user_content_manager_new();
    auto* web_view = new_web_view(context, content);
    auto bridge = WebViewBridge::attach(web_view, content,
                                        {
                                            .context = &shell.context(),
                                            .window_label = label,
                                            .dispatcher = &shell.dispatcher(),
                                            .events = shell.page_events(),
                                            .development_origin = development_origin,
                                        });
    // The web view holds its own reference to the content manager, so the creator's can go.
    g_object_unref(content);
    guard_navigation(web_view, development_origin);
    g_signal_connect_data(
        web_view, "load-changed", G_CALLBACK(on_load_changed), new PageLoadHook{&shell, label},
        [](gpointer data, GClosure*) { delete static_cast<PageLoadHook*>(data); }, GConnectFlags{});

    // Must precede the load: handle_page_load finds the window through the shell's records, and an
    // unrecorded window would stay hidden.
    shell.add_window(label, new_window(entry, context.default_window_icon, web_view), web_view, std::move(bridge));
    webkit_web_view_load_uri(web_view, first_page(context, entry).c_str());
    return {};
}

void handle_page_load(Shell& shell, std::string_view label, WebKitLoadEvent event)
{
    // WebKit also reports a failed load as finished, so the window appears even when its page
    // could not be loaded.
    if (event != WEBKIT_LOAD_FINISHED || label != "main")
        return;
    auto* window = shell.window(label);
    // The window may be closed before the load ends, hence the null test. A reload in a visible
    // window does not present it again, which could take the focus.
    if (window == nullptr || gtk_widget_get_visible(GTK_WIDGET(window)))
        return;
    gtk_window_present(window);
}

}  // namespace talvaro::shell
