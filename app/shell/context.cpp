#include "shell/context.hpp"

#include "core/panic.hpp"

namespace talvaro::shell {
namespace {

// Only what the bridge offers: listening to, stopping to listen to and emitting events, and
// reading the application's name, version and identifier. Nothing that shows, hides, moves,
// resizes, retitles, focuses or closes a window, no dialog, no file access.
constexpr std::array<BuiltinGrant, 6> kGrants = {{
    {"plugin:event|listen", "main"},
    {"plugin:event|unlisten", "main"},
    {"plugin:event|emit", "main"},
    {"plugin:app|name", "main"},
    {"plugin:app|version", "main"},
    {"plugin:app|identifier", "main"},
}};

constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/icon.icns", "icons/icon.ico", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
};

// A disc in the application's colour with a soft edge, transparent around it: computed by the
// compiler, so the executable carries the pixels and nothing is loaded at run time.
constexpr WindowIcon make_window_icon()
{
    WindowIcon pixels{};
    constexpr int side = static_cast<int>(kWindowIconSide);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Distance from the centre in half pixels, squared.
            const int dx = 2 * x + 1 - side;
            const int dy = 2 * y + 1 - side;
            const int distance = dx * dx + dy * dy;
            const int outer = (side - 2) * (side - 2);
            const int inner = (side - 6) * (side - 6);
            int alpha = 0;
            if (distance <= inner)
                alpha = 255;
            else if (distance <= outer)
                alpha = 255 * (outer - distance) / (outer - inner);
            const bool mark = (y >= 9 && y <= 12 && x >= 9 && x <= 22) || (x >= 14 && x <= 17 && y >= 9 && y <= 23);
            auto* pixel = &pixels[static_cast<std::size_t>((y * side + x) * 4)];
            pixel[0] = mark ? 250 : 44;
            pixel[1] = mark ? 250 : 92;
            pixel[2] = mark ? 250 : 171;
            pixel[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return pixels;
}

constexpr WindowIcon kWindowIcon = make_window_icon();

}  // namespace

bool ShellContext::grants_builtin(std::string_view command, std::string_view window) const noexcept
{
    for (const auto& grant : grants)
        if (grant.command == command && grant.window == window)
            return true;
    return false;
}

const WindowIcon& default_window_icon()
{
    return kWindowIcon;
}

ShellContext make_shell_context(AssetTable assets)
{
    // Fixed texts that parse; a failure is a broken build, not a run-time condition. The version is
    // the project's, as the bundle's Info.plist and the update service have it.
    auto version = core::SemanticVersion::parse(TALVARO_VERSION);
    if (!version)
        TALVARO_PANIC("the application's version does not parse");
    auto development_url = parse_url("http://localhost:1420/");
    if (!development_url)
        TALVARO_PANIC("the development URL does not parse");

    ShellContext context{
        .identity =
            Identity{
                .product_name = "Talvaro",
                .version = TALVARO_VERSION,
                .identifier = "com.talvaro",
                .package_name = "Talvaro",
                .package_version = std::move(*version),
                .package_description =
                    "A local-first desktop application in which a person leads decision meetings of AI agents.",
                .package_short_name = "talvaro",
            },
        .development_url = std::move(*development_url),
        .windows = {WindowEntry{
            .label = "main",
            .page = "index.html",
            .title = "Talvaro",
            .width = 1200,
            .height = 800,
            .min_width = 900,
            .min_height = 600,
            .visible = false,
        }},
        .security =
            SecuritySettings{
                .release_policy =
                    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost",
                .development_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                                      "'unsafe-inline'; connect-src ipc: http://ipc.localhost http://localhost:1420 "
                                      "ws://localhost:1420",
            },
        .grants = kGrants,
        .bundle_icons = kBundleIcons,
        .default_window_icon = &kWindowIcon,
        .assets = assets,
    };
    return context;
}

}  // namespace talvaro::shell
