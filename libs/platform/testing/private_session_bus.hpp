#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GTestDBus GTestDBus;

namespace talvaro::platform::testing {

// A session bus of the test's own (a private dbus-daemon), named by DBUS_SESSION_BUS_ADDRESS until
// dropped. A test that owns a well-known name, or expects one to be absent, uses it so that tests
// running side by side never see each other's names on a shared bus.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Why the bus could not be started; none when it runs.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void restore_saved_except(const char* kept) const;

    GTestDBus* bus_ = nullptr;
    // The variables GTestDBus clears, with what they held.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    std::optional<std::string> failure_;
};

}  // namespace talvaro::platform::testing
