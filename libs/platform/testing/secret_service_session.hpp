#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace talvaro::platform::testing {

// Whether the test session promises a Secret Service (TALVARO_REQUIRE_SECRET_SERVICE=1): then a
// missing one is a failure, not a reason to skip.
bool secret_service_required();

// Why no Secret Service answers on the session bus; none when one does.
std::optional<std::string> secret_service_missing();

// Skips the test, or fails it when the session promises a Secret Service, if none answers.
#define TALVARO_REQUIRE_SECRET_SERVICE()                                                                               \
    do {                                                                                                               \
        if (auto missing = ::talvaro::platform::testing::secret_service_missing()) {                                   \
            if (::talvaro::platform::testing::secret_service_required())                                               \
                FAIL() << "no Secret Service: " << *missing;                                                           \
            GTEST_SKIP() << "no Secret Service: " << *missing;                                                         \
        }                                                                                                              \
    } while (false)

// A collection of its own in gnome-keyring, made and unlocked through the daemon's private
// interface (no prompt), so that a test can lock it and get back out. Deleted when dropped.
class LockableTestCollection {
public:
    LockableTestCollection();
    ~LockableTestCollection();
    LockableTestCollection(const LockableTestCollection&) = delete;
    LockableTestCollection& operator=(const LockableTestCollection&) = delete;

    bool ready() const { return failure_.empty() && !path_.empty(); }
    const std::string& failure() const { return failure_; }
    // The collection's D-Bus object path.
    const std::string& path() const { return path_; }

    bool lock();
    bool unlock();

private:
    GVariant* master();
    GVariant* call(const char* interface, const char* method, GVariant* parameters, const char* reply_type);
    GVariant* call_at(const char* path, const char* interface, const char* method, GVariant* parameters,
                      const char* reply_type);

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
    std::string failure_;
};

}  // namespace talvaro::platform::testing
