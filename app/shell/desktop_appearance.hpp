#pragma once

// The desktop's light or dark appearance, as the settings portal publishes it
// ("org.freedesktop.appearance" / "color-scheme": 1 prefers dark, anything else is light).

#include <chrono>
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace talvaro::shell {

class DesktopAppearance {
public:
    using Listener = std::function<void(bool dark)>;

    // Reads the colour scheme once over `bus` (the session bus when null) and follows its
    // changes on the calling thread's main context. Without a bus or a portal the desktop is
    // light, and a portal that starts later is still followed.
    explicit DesktopAppearance(GDBusConnection* bus = nullptr,
                               std::chrono::milliseconds read_timeout = std::chrono::seconds(2));
    // Unsubscribes from the portal.
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    bool prefers_dark() const noexcept { return dark_; }

    // Called for every change the portal announces, after `prefers_dark` took the new value.
    void set_listener(Listener listener) { listener_ = std::move(listener); }

private:
    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, void* self);

    GDBusConnection* bus_ = nullptr;  // owned reference
    unsigned subscription_ = 0;
    bool dark_ = false;
    Listener listener_;
};

}  // namespace talvaro::shell
