/*
 * Builds the menu bar into a GTK window and carries out the items that are identified by an id. An
 * activated item arrives at `handle_app_menu_event`, which either emits the id to the interface or
 * changes the zoom. Zooming picks a window, lets `AppMenuZoomState` work out the new level and
 * applies the factor to the web view through a callback. The zoom state lives in the shared host,
 * so the levels carry over from one activation to the next.
 */
#include "shell/app_menu.hpp"

#include "shell/app_menu_items.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace talvaro::shell {
namespace {

void warn(const AppMenuHost& host, std::string_view message, const std::string& error)
{
    if (host.log != nullptr)
        host.log->warn(message, nlohmann::json{{"error", error}});
}

// Emits the id itself as the event name, with a null payload. A missing emitter and a failed
// emission end in the same warning, told apart by the error text.
void forward(const AppMenuHost& host, std::string_view id)
{
    if (!host.emit) {
        warn(host, "menu:event:fail", "no listener can be reached");
        return;
    }
    auto emitted = host.emit(id, nullptr);
    if (!emitted)
        warn(host, "menu:event:fail", emitted.error().message);
}

// The focused window, else the main window.
std::optional<WebViewWindow> zoom_target(const AppMenuHost& host)
{
    // Null when there is no window list, or when no window is active and none is labelled "main";
    // `zoom` then does nothing and logs nothing.
    if (!host.windows)
        return std::nullopt;
    const auto windows = host.windows();
    for (const auto& window : windows)
        if (window.window != nullptr && GTK_IS_WINDOW(window.window) && gtk_window_is_active(window.window))
            return window;
    for (const auto& window : windows)
        if (window.label == "main")
            return window;
    return std::nullopt;
}

void zoom(const AppMenuHost& host, ZoomChange change)
{
    const auto target = zoom_target(host);
    if (!target || host.zoom == nullptr)
        return;
    // The factor is applied inside the callback so that a window without a usable web view makes
    // the change fail and its stored level stays as it was.
    auto changed = host.zoom->change(target->label, change, [&](double factor) -> core::Result<void, ZoomError> {
        if (target->web_view == nullptr || !WEBKIT_IS_WEB_VIEW(target->web_view))
            return std::unexpected(ZoomError{"the window \"" + target->label + "\" has no web view"});
        webkit_web_view_set_zoom_level(target->web_view, factor);
        return {};
    });
    if (!changed)
        warn(host, "view:zoom:fail", changed.error().message);
}

}  // namespace

double zoom_factor(double level)
{
    return std::pow(1.2, level);
}

double AppMenuZoomState::level(std::string_view label) const
{
    // The mutex is not recursive: a `set_factor` callback must not call `level` or `change` on the
    // same state, as `change` still holds the lock.
    std::lock_guard lock(mutex_);
    const auto it = levels_.find(label);
    return it == levels_.end() ? 0.0 : it->second;
}

core::Result<void, ZoomError> AppMenuZoomState::change(std::string_view label, ZoomChange change,
                                                       const SetFactor& set_factor)
{
    std::lock_guard lock(mutex_);
    const auto it = levels_.find(label);
    const double current = it == levels_.end() ? 0.0 : it->second;
    double next = 0.0;
    switch (change) {
    case ZoomChange::In: next = current + kZoomStep; break;
    case ZoomChange::Out: next = current - kZoomStep; break;
    case ZoomChange::Reset: next = 0.0; break;
    }
    // Clamping comes before delivery, so the stored level matches the factor shown. From level
    // 8.5, In gives 9.0, cut to about 8.827, a factor of 5; the next Out starts from there and
    // lands on about 8.327, no longer a multiple of 0.5.
    next = std::clamp(next, kMinimumZoomLevel, kMaximumZoomLevel);
    TRY(set_factor(zoom_factor(next)));
    levels_.insert_or_assign(std::string(label), next);
    return {};
}

// `host` must not be null. The menu items keep it alive through their actions, and a zoom state
// created here is seen by whoever else holds the host.
core::Result<GtkWidget*, AppMenuError> install_app_menu(GtkWindow* window, WebKitWebView* web_view,
                                                        std::shared_ptr<AppMenuHost> host)
{
    if (window == nullptr || !GTK_IS_WINDOW(window))
        return std::unexpected(AppMenuError{"the application menu has no window to go into"});
    if (host->zoom == nullptr)
        host->zoom = std::make_shared<AppMenuZoomState>();

    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    // The window took its own reference when the group was added, so dropping ours leaves the
    // window as owner; the plain pointer stays usable while the items below are built.
    g_object_unref(accelerators);
    const AppMenuContext context{window, web_view, accelerators, std::move(host)};

    GtkWidget* file = file_submenu(context);
    GtkWidget* edit = edit_submenu(context);
    GtkWidget* view = view_submenu(context);
    GtkWidget* window_menu = window_submenu(context);
    GtkWidget* application = app_menu_submenu(context);
    GtkWidget* bar = gtk_menu_bar_new();
    for (GtkWidget* submenu : {application, file, edit, view, window_menu})
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), submenu);

    // The bar goes above whatever the window already shows.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // A window holds a single child, so the content has to leave before the box can enter. Removal
    // drops the container's reference, perhaps the last one; the extra reference keeps the content
    // alive until the box has taken it.
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window)); content != nullptr) {
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(window), content);
        gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
        g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(bar);
    // Only the box itself is shown, not its whole tree, so content that was hidden stays hidden.
    gtk_widget_show(box);
    return bar;
}

void handle_app_menu_event(const AppMenuHost& host, std::string_view id)
{
    if (id == kSettingsOpenId || id == kCheckForUpdatesId || id == kFindOpenId)
        forward(host, id);
    else if (id == kZoomInId)
        zoom(host, ZoomChange::In);
    else if (id == kZoomOutId)
        zoom(host, ZoomChange::Out);
    else if (id == kResetZoomId)
        zoom(host, ZoomChange::Reset);
}

}  // namespace talvaro::shell
