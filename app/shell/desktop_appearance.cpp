/*
 * Tracks whether the desktop prefers a dark colour scheme, as told by the settings portal on
 * D-Bus. The constructor subscribes to changes and then reads the current value once, waiting for
 * the answer; later signals update the same flag and call the listener. Both ways go through
 * is_dark_scheme(), so they judge a value alike. Without a bus there is neither a read nor a
 * subscription.
 */
#include "shell/desktop_appearance.hpp"

#include <gio/gio.h>

#include <string_view>

namespace talvaro::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr std::string_view kColorScheme = "color-scheme";
constexpr guint32 kPrefersDark = 1;

// Read answers the value inside one more variant than the setting itself; unwrap them all.
bool is_dark_scheme(GVariant* value)
{
    // Holds a reference of its own, so the loop can release each layer as it goes and the caller
    // still owns `value`. A Read reply is unwrapped twice, variant to variant to number; a plain
    // number from a signal passes straight through.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    // The type is checked first because reading another type as uint32 is an error in GLib. Any
    // other type or number counts as not dark.
    const bool dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) == kPrefersDark;
    g_variant_unref(inner);
    return dark;
}

bool read_color_scheme(GDBusConnection* bus, std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    // Blocks the caller for at most `timeout`. A reply of another shape than "(v)" is reported as
    // an error, so child 0 below is sure to exist.
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                                                  g_variant_new("(ss)", kAppearanceNamespace, kColorScheme.data()),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(timeout.count()), nullptr, &error);
    if (reply == nullptr) {
        // No portal, or no such setting: the desktop counts as light.
        g_clear_error(&error);
        return false;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    const bool dark = is_dark_scheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return dark;
}

}  // namespace

DesktopAppearance::DesktopAppearance(GDBusConnection* bus, std::chrono::milliseconds read_timeout)
{
    // Either branch leaves one reference in `bus_` for the destructor to release.
    if (bus != nullptr)
        bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    else
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr)
        return;
    // Subscribed before the read, so a change made while the read waits is not missed. The
    // namespace is matched as the signal's first argument, which keeps other settings groups away.
    // `this` is passed as a bare pointer, so the object must stay at its address until it
    // unsubscribes.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kSettingsInterface, "SettingChanged",
                                                       kPortalPath, kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &DesktopAppearance::on_setting_changed, this, nullptr);
    dark_ = read_color_scheme(bus_, read_timeout);
}

DesktopAppearance::~DesktopAppearance()
{
    if (bus_ == nullptr)
        return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void DesktopAppearance::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                           GVariant* parameters, void* self)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the key from `parameters`, while "v" hands over a new reference that is
    // released at the end. The namespace is skipped, as the subscription has already matched it.
    g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
    auto* appearance = static_cast<DesktopAppearance*>(self);
    if (key == kColorScheme) {
        // Stored before the listener runs, so the object already holds the new state during the
        // call. The listener is called for each such signal, even when the value stays the same.
        appearance->dark_ = is_dark_scheme(value);
        if (appearance->listener_)
            appearance->listener_(appearance->dark_);
    }
    g_variant_unref(value);
}

}  // namespace talvaro::shell
