#include "platform/testing/private_session_bus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

namespace talvaro::platform::testing {

namespace {

// What g_test_dbus_up and g_test_dbus_down unset.
constexpr const char* kClearedVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
                                             "DBUS_STARTER_BUS_TYPE", "DISPLAY", "XDG_RUNTIME_DIR"};

}  // namespace

PrivateSessionBus::PrivateSessionBus()
{
    for (const char* name : kClearedVariables) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // GTestDBus aborts the process when it cannot start the daemon; say why instead.
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (daemon == nullptr) {
        failure_ = "dbus-daemon is not installed";
        return;
    }
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // Starting the bus clears the display and the runtime folder as well; only the bus changes.
    restore_saved_except("DBUS_SESSION_BUS_ADDRESS");
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (bus_ != nullptr) {
        // Waits until the process's shared connection to this bus is gone, so a later test in the
        // same process cannot reach a bus that no longer exists.
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    restore_saved_except(nullptr);
}

void PrivateSessionBus::restore_saved_except(const char* kept) const
{
    for (const auto& [name, value] : saved_) {
        if (kept != nullptr && std::string_view(name) == kept)
            continue;
        if (value)
            g_setenv(name, value->c_str(), TRUE);
        else
            g_unsetenv(name);
    }
}

}  // namespace talvaro::platform::testing
