/*
 * Builds the five submenus as GTK items whose activation, by click or accelerator, runs a stored
 * C++ function. Items with an id go through `handle_app_menu_event`; editing items send a command
 * to the web view; the rest act on windows or the host directly. Each action runs long after the
 * building call has returned, so it captures by value what it needs, and a captured host stays
 * alive as long as the item's signal connection.
 */
#include "shell/app_menu_items.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace talvaro::shell {
namespace {

// The key under which `own_item` stores an id and `app_menu_item_id` reads it back.
constexpr const char* kItemIdKey = "talvaro-menu-item-id";

using Action = std::function<void()>;

void run_action(GtkMenuItem*, gpointer action)
{
    (*static_cast<Action*>(action))();
}

// GLib calls this when the signal connection goes away, normally with the widget; it is the one
// place the heap copy made in `item` is deleted.
void free_action(gpointer action, GClosure*)
{
    delete static_cast<Action*>(action);
}

// A key of 0 means no shortcut, and `item` then registers no accelerator.
struct Shortcut {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

constexpr Shortcut kNoShortcut{};

// The returned widget has no owner yet: its reference is floating until a menu takes it on being
// appended.
GtkWidget* item(const AppMenuContext& context, const char* label, Shortcut shortcut, Action action)
{
    GtkWidget* widget = gtk_menu_item_new_with_label(label);
    g_signal_connect_data(widget, "activate", G_CALLBACK(run_action), new Action(std::move(action)), free_action,
                          GConnectFlags(0));
    // The accelerator emits the same "activate" signal as a click, so both run the one action; the
    // visible flag makes the label show the key combination.
    if (shortcut.key != 0)
        gtk_widget_add_accelerator(widget, "activate", context.accelerators, shortcut.key, shortcut.modifiers,
                                   GTK_ACCEL_VISIBLE);
    return widget;
}

// An item of our own: forwarded by id.
GtkWidget* own_item(const AppMenuContext& context, const char* label, std::string_view id, Shortcut shortcut)
{
    // The action keeps `id` as a view, not a copy, so its text must outlive the menu; the id
    // constants do.
    GtkWidget* widget = item(context, label, shortcut, [host = context.host, id] { handle_app_menu_event(*host, id); });
    // The widget gets its own terminated copy, since a view need not end in a null character and
    // the reader expects a C string; `g_free` releases it with the widget.
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strndup(id.data(), id.size()), g_free);
    return widget;
}

// `command` is kept as a plain pointer, so it must be a string that lasts, such as WebKit's
// command constants. With no web view the item is still built but does nothing.
GtkWidget* editing_item(const AppMenuContext& context, const char* label, const char* command, Shortcut shortcut)
{
    return item(context, label, shortcut, [web_view = context.web_view, command] {
        if (web_view != nullptr)
            webkit_web_view_execute_editing_command(web_view, command);
    });
}

// A null entry becomes a fresh separator, since one widget cannot sit in two places. The result is
// the titled item that goes into the menu bar, with the menu attached to it.
GtkWidget* submenu(const char* title, std::initializer_list<GtkWidget*> items)
{
    GtkWidget* menu = gtk_menu_new();
    for (GtkWidget* entry : items)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry != nullptr ? entry : gtk_separator_menu_item_new());
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    return top;
}

constexpr GtkWidget* kSeparator = nullptr;
constexpr auto kControl = GDK_CONTROL_MASK;

void show_about(const AppMenuContext& context)
{
    // The arguments are pairs of property name and value, and the closing null ends the list; GTK
    // needs it to know where to stop.
    gtk_show_about_dialog(context.window, "program-name", context.host->product_name.c_str(), "version",
                          context.host->version.c_str(), nullptr);
}

void toggle_full_screen(GtkWindow* window)
{
    // The state is read from the window each time rather than remembered, so a change made outside
    // this menu is respected. A window not yet realized has no GDK window and counts as not full
    // screen.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    const bool full_screen = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (full_screen)
        gtk_window_unfullscreen(window);
    else
        gtk_window_fullscreen(window);
}

void toggle_maximized(GtkWindow* window)
{
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

void bring_all_to_front(const AppMenuContext& context)
{
    // Without a window list only the menu's own window can be raised; otherwise each listed window
    // is presented in list order, skipping null ones.
    if (!context.host->windows) {
        gtk_window_present(context.window);
        return;
    }
    for (const auto& window : context.host->windows())
        if (window.window != nullptr)
            gtk_window_present(window.window);
}

}  // namespace

GtkWidget* app_menu_submenu(const AppMenuContext& context)
{
    // The label strings need to last only for this call, as GTK copies label text. `context`
    // itself is captured by copy in the About action, because the caller's object is gone by the
    // time the item is used.
    const auto& name = context.host->product_name;
    const auto about = "About " + name;
    const auto quit = "Quit " + name;
    return submenu(name.c_str(),
                   {
                       item(context, about.c_str(), kNoShortcut, [context] { show_about(context); }),
                       kSeparator,
                       own_item(context, "Settings…", kSettingsOpenId, kNoShortcut),
                       own_item(context, "Check for Updates…", kCheckForUpdatesId, kNoShortcut),
                       kSeparator,
                       item(context, quit.c_str(), {GDK_KEY_q, kControl},
                            [host = context.host] {
                                // An empty `quit` leaves the item visible but without effect.
                                if (host->quit)
                                    host->quit();
                            }),
                   });
}

GtkWidget* file_submenu(const AppMenuContext& context)
{
    // Closing goes through delete-event, where the exit confirmation holds it back.
    return submenu("File", {item(context, "Close Window", {GDK_KEY_w, kControl}, [window = context.window] {
                       gtk_window_close(window);
                   })});
}

GtkWidget* edit_submenu(const AppMenuContext& context)
{
    // The cast is needed because or-ing two values of this C enum gives an integer in C++.
    const auto shift_control = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    return submenu("Edit",
                   {
                       editing_item(context, "Undo", WEBKIT_EDITING_COMMAND_UNDO, {GDK_KEY_z, kControl}),
                       editing_item(context, "Redo", WEBKIT_EDITING_COMMAND_REDO, {GDK_KEY_z, shift_control}),
                       kSeparator,
                       editing_item(context, "Cut", WEBKIT_EDITING_COMMAND_CUT, {GDK_KEY_x, kControl}),
                       editing_item(context, "Copy", WEBKIT_EDITING_COMMAND_COPY, {GDK_KEY_c, kControl}),
                       editing_item(context, "Paste", WEBKIT_EDITING_COMMAND_PASTE, {GDK_KEY_v, kControl}),
                       editing_item(context, "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, {GDK_KEY_a, kControl}),
                       kSeparator,
                       own_item(context, "Find…", kFindOpenId, {GDK_KEY_f, kControl}),
                   });
}

GtkWidget* view_submenu(const AppMenuContext& context)
{
    // The zoom items carry ids, so they act on the window picked at activation, while Full Screen
    // is bound to the window this menu was built for. F11 has no modifier, but its non-zero key
    // still registers it as a shortcut.
    return submenu("View",
                   {
                       own_item(context, "Actual Size", kResetZoomId, {GDK_KEY_0, kControl}),
                       own_item(context, "Zoom In", kZoomInId, {GDK_KEY_equal, kControl}),
                       own_item(context, "Zoom Out", kZoomOutId, {GDK_KEY_minus, kControl}),
                       kSeparator,
                       item(context, "Full Screen", {GDK_KEY_F11, GdkModifierType(0)},
                            [window = context.window] { toggle_full_screen(window); }),
                   });
}

GtkWidget* window_submenu(const AppMenuContext& context)
{
    return submenu(
        "Window",
        {
            item(context, "Minimize", kNoShortcut, [window = context.window] { gtk_window_iconify(window); }),
            item(context, "Maximize", kNoShortcut, [window = context.window] { toggle_maximized(window); }),
            kSeparator,
            item(context, "Bring All to Front", kNoShortcut, [context] { bring_all_to_front(context); }),
        });
}

std::optional<std::string> app_menu_item_id(GtkWidget* item)
{
    // Separators, editing items and window items carry no id and give an empty result. `item` must
    // be a valid object; the returned string is a copy and may outlive the widget.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id == nullptr)
        return std::nullopt;
    return std::string(id);
}

}  // namespace talvaro::shell
