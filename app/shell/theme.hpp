#pragma once

// The colour theme: the Host's stored choice applied to the windows as GTK's dark preference,
// kept in ThemeState, and announced to the interface as "theme:changed" with whether the
// effective theme is dark.

#include "main/preferences.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/shell_host.hpp"

#include <memory>
#include <shared_mutex>
#include <string>

namespace talvaro::shell {

using main::ThemeSource;

inline constexpr std::string_view kThemeChangedEvent = "theme:changed";

struct ThemeError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

// The current choice, for the life of the process.
class ThemeState {
public:
    explicit ThemeState(ThemeSource source) : source_(source) {}

    ThemeSource source() const;
    void store(ThemeSource source);

private:
    mutable std::shared_mutex mutex_;
    ThemeSource source_;
};

// What the theme works with.
struct ThemeHost {
    WebViewWindows windows;
    PlainEventEmitter emit;
    // What "system" follows; none reads as light.
    std::shared_ptr<const DesktopAppearance> desktop;
    main::Preferences* preferences = &main::user_preferences();
};

// Sets GTK's dark preference of every window's screen: off for light, on for dark, the
// desktop's appearance for system. A window that is gone stops it with an error.
core::Result<void, ThemeError> apply_theme_source(const ThemeHost& host, ThemeSource source);

// Applies the stored choice and returns the state holding it; no event goes out.
core::Result<std::shared_ptr<ThemeState>, ThemeError> initialize_theme(const ThemeHost& host);

// Writes the choice (whatever follows), stores it, applies it and announces it. A failure to
// apply or to announce is returned; the file and the state keep the new choice.
core::Result<void, ThemeError> set_theme(const ThemeHost& host, ThemeState& state, ThemeSource source);

// light false, dark true, system the first window's present dark preference (false without one).
bool is_dark_theme(const ThemeHost& host, const ThemeState& state);

// Emits "theme:changed" with is_dark_theme.
core::Result<void, ThemeError> broadcast_theme(const ThemeHost& host, const ThemeState& state);

// The desktop's appearance changed: while system is stored, GTK's dark preference takes the new
// value and the change is announced; a failure is dropped. Ignored with light or dark stored, and
// before the state exists (null).
void handle_theme_changed(const ThemeHost& host, const ThemeState* state, bool desktop_dark);

}  // namespace talvaro::shell
