#pragma once

// The fixed description of the application the shell starts with: identity, where the interface
// comes from, the one window, the content security policies, the built-ins the page may call,
// the icons and the embedded interface files. Every value is fixed when the application is
// built; nothing is read from a file, the environment or the command line.

#include "core/semver.hpp"
#include "shell/assets.hpp"
#include "shell/webview_navigation.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvaro::shell {

// Chosen when the application is built: only a development build loads the development server,
// serves the development policy and enables the developer tools.
#ifdef TALVARO_DEVELOPMENT_BUILD
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    core::SemanticVersion package_version;
    std::string_view package_description;
    std::string_view package_short_name;
};

struct WindowEntry {
    std::string_view label;
    std::string_view page;  // a path of the embedded interface, relative to its root
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;  // shown once its page has finished loading
};

struct SecuritySettings {
    std::string_view release_policy;
    std::string_view development_policy;

    // The policy this build serves.
    std::string_view policy() const noexcept { return kDevelopmentBuild ? development_policy : release_policy; }
};

// One built-in of the shell the page may call: only from the application's own origin, only in
// the window with this label.
struct BuiltinGrant {
    std::string_view command;  // "plugin:event|listen"
    std::string_view window;  // "main"
};

inline constexpr std::size_t kWindowIconSide = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;  // RGBA, row by row

struct ShellContext {
    Identity identity;
    ParsedUrl development_url;  // always parsed; loaded only by a development build
    std::vector<WindowEntry> windows;
    SecuritySettings security;
    std::span<const BuiltinGrant> grants;
    std::span<const std::string_view> bundle_icons;
    const WindowIcon* default_window_icon = nullptr;
    AssetTable assets;

    // Whether the page of window `window` may call the built-in `command`.
    bool grants_builtin(std::string_view command, std::string_view window) const noexcept;
};

// The context with `assets` as the embedded interface; every other value is a constant.
ShellContext make_shell_context(AssetTable assets);

// The 32 × 32 icon every window shows unless it sets its own.
const WindowIcon& default_window_icon();

}  // namespace talvaro::shell
