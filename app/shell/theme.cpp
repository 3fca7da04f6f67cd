#include "shell/theme.hpp"

#include <gtk/gtk.h>

#include <mutex>

namespace talvaro::shell {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

GtkSettings* settings_of(GtkWindow* window)
{
    if (window == nullptr || !GTK_IS_WINDOW(window))
        return nullptr;
    return gtk_settings_get_for_screen(gtk_window_get_screen(window));
}

core::Result<void, ThemeError> set_dark_preference(const ThemeHost& host, bool dark)
{
    if (!host.windows)
        return {};
    for (const auto& window : host.windows()) {
        auto* settings = settings_of(window.window);
        if (settings == nullptr)
            return std::unexpected(ThemeError{"the window \"" + window.label + "\" is gone"});
        g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
    }
    return {};
}

bool desktop_dark(const ThemeHost& host)
{
    return host.desktop != nullptr && host.desktop->prefers_dark();
}

}  // namespace

ThemeSource ThemeState::source() const
{
    std::shared_lock lock(mutex_);
    return source_;
}

void ThemeState::store(ThemeSource source)
{
    std::unique_lock lock(mutex_);
    source_ = source;
}

core::Result<void, ThemeError> apply_theme_source(const ThemeHost& host, ThemeSource source)
{
    switch (source) {
    case ThemeSource::Light: return set_dark_preference(host, false);
    case ThemeSource::Dark: return set_dark_preference(host, true);
    case ThemeSource::System: break;
    }
    return set_dark_preference(host, desktop_dark(host));
}

core::Result<std::shared_ptr<ThemeState>, ThemeError> initialize_theme(const ThemeHost& host)
{
    const auto source = host.preferences->read_theme_preference();
    TRY(apply_theme_source(host, source));
    return std::make_shared<ThemeState>(source);
}

core::Result<void, ThemeError> set_theme(const ThemeHost& host, ThemeState& state, ThemeSource source)
{
    host.preferences->write_theme_preference(source);
    state.store(source);
    TRY(apply_theme_source(host, source));
    return broadcast_theme(host, state);
}

bool is_dark_theme(const ThemeHost& host, const ThemeState& state)
{
    switch (state.source()) {
    case ThemeSource::Light: return false;
    case ThemeSource::Dark: return true;
    case ThemeSource::System: break;
    }
    if (!host.windows)
        return false;
    const auto windows = host.windows();
    if (windows.empty())
        return false;
    auto* settings = settings_of(windows.front().window);
    if (settings == nullptr)
        return false;
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    return dark != FALSE;
}

core::Result<void, ThemeError> broadcast_theme(const ThemeHost& host, const ThemeState& state)
{
    const bool dark = is_dark_theme(host, state);
    if (!host.emit)
        return std::unexpected(ThemeError{"no listener can be reached"});
    auto emitted = host.emit(kThemeChangedEvent, dark);
    if (!emitted)
        return std::unexpected(ThemeError{emitted.error().message});
    return {};
}

void handle_theme_changed(const ThemeHost& host, const ThemeState* state, bool desktop_dark)
{
    if (state == nullptr || state->source() != ThemeSource::System)
        return;
    // The windows do not follow the desktop on their own: the preference is ours to set.
    core::discard(set_dark_preference(host, desktop_dark));
    // A change nobody could be told of is not worth more than the next one.
    core::discard(broadcast_theme(host, *state));
}

}  // namespace talvaro::shell
