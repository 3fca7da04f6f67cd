#pragma once

// The application menu: a menu bar above the window's content with the application's, File,
// Edit, View and Window submenus. Three items of our own are forwarded to the interface as
// events; the three zoom items set the page zoom of the focused window's web view themselves.

#include "core/result.hpp"
#include "logging/main_log.hpp"
#include "shell/shell_host.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace talvaro::shell {

inline constexpr std::string_view kSettingsOpenId = "settings:open";
inline constexpr std::string_view kCheckForUpdatesId = "check-for-updates";
inline constexpr std::string_view kFindOpenId = "workspace:find-open";
inline constexpr std::string_view kResetZoomId = "view-reset-zoom";
inline constexpr std::string_view kZoomInId = "view-zoom-in";
inline constexpr std::string_view kZoomOutId = "view-zoom-out";

// A window's zoom factor is 1.2 raised to its zoom level. The bounds keep the factor between
// 0.25 and 5: they are the logarithms of those factors to the base 1.2.
inline constexpr double kZoomStep = 0.5;
inline constexpr double kMinimumZoomLevel = -7.6035680338478615;
inline constexpr double kMaximumZoomLevel = 8.827469119589406;

double zoom_factor(double level);

struct AppMenuError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

struct ZoomError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

enum class ZoomChange { In, Out, Reset };

// The zoom level of each window, by label; a window without an entry is at level 0. Levels live
// only as long as the process.
class AppMenuZoomState {
public:
    using SetFactor = std::function<core::Result<void, ZoomError>(double factor)>;

    double level(std::string_view label) const;

    // Moves the window's level by `change` within the bounds and hands `set_factor` the new
    // factor; the level is stored only when the factor was delivered. The lock is held
    // throughout, so two changes never interleave their read and store.
    core::Result<void, ZoomError> change(std::string_view label, ZoomChange change, const SetFactor& set_factor);

private:
    mutable std::mutex mutex_;
    std::map<std::string, double, std::less<>> levels_;
};

// What the menu works with.
struct AppMenuHost {
    std::string product_name = "Talvaro";
    std::string version;
    WebViewWindows windows;
    PlainEventEmitter emit;
    // Ends the application at once, without the exit confirmation.
    std::function<void()> quit;
    std::shared_ptr<logging::MainLog> log;  // where the menu's failures are written; none drops them
    // install_app_menu makes an empty one when none is given.
    std::shared_ptr<AppMenuZoomState> zoom;
};

// Builds the menu, puts it above the window's content, binds its accelerators to the window and
// returns the menu bar (owned by the window). `web_view` takes the Edit items' commands.
core::Result<GtkWidget*, AppMenuError> install_app_menu(GtkWindow* window, WebKitWebView* web_view,
                                                        std::shared_ptr<AppMenuHost> host);

// One activated item of our own, by its id; other ids are ignored. Failures go to the log.
void handle_app_menu_event(const AppMenuHost& host, std::string_view id);

}  // namespace talvaro::shell
