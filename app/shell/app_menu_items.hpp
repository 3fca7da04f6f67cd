#pragma once

// One builder per submenu of the application menu. Each returns a menu-bar item holding its
// submenu; the standard items act on `window` and `web_view` themselves, our own items go to
// handle_app_menu_event.

#include "shell/app_menu.hpp"

#include <memory>
#include <optional>
#include <string>

typedef struct _GtkAccelGroup GtkAccelGroup;

namespace talvaro::shell {

struct AppMenuContext {
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    GtkAccelGroup* accelerators = nullptr;
    std::shared_ptr<AppMenuHost> host;
};

GtkWidget* app_menu_submenu(const AppMenuContext& context);
GtkWidget* file_submenu(const AppMenuContext& context);
GtkWidget* edit_submenu(const AppMenuContext& context);
GtkWidget* view_submenu(const AppMenuContext& context);
GtkWidget* window_submenu(const AppMenuContext& context);

// The id of one of our own items; none for a standard item or a separator.
std::optional<std::string> app_menu_item_id(GtkWidget* item);

}  // namespace talvaro::shell
