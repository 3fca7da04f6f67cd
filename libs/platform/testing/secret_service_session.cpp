/*
 * Probes for a Secret Service and runs a throwaway keyring collection over D-Bus for tests. The
 * constructor connects to the bus, opens a session and then creates the collection; each step
 * needs the one before, and the first failure ends it. Calls go through call_at, which notes a
 * failure and returns null. The session path is kept because every master password sent later
 * names it.
 */
#include "platform/testing/secret_service_session.hpp"

#include "platform/secret_store/libsecret_secret_store.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace talvaro::platform::testing {

namespace {

void take_failure(std::string& failure, GError* error)
{
    // Keeps the first failure, which is usually the cause of later ones. It is not cleared again,
    // so one failed call leaves ready() false for good.
    if (failure.empty())
        failure = error != nullptr ? error->message : "unknown failure";
    if (error != nullptr)
        g_error_free(error);
}

}  // namespace

bool secret_service_required()
{
    const char* required = std::getenv("TALVARO_REQUIRE_SECRET_SERVICE");
    // Only the exact value "1" counts; "true" or "yes" does not.
    return required != nullptr && std::string_view(required) == "1";
}

std::optional<std::string> secret_service_missing()
{
    auto probe = LibsecretSecretStore().get_secret("com.talvaro.test", "probe-that-never-exists");
    // NotFound proves that a service answered and its collection was open. Any other error, Locked
    // included, counts as missing.
    if (probe || probe.error().kind == SecretStoreErrorKind::NotFound)
        return std::nullopt;
    return probe.error().display();
}

LockableTestCollection::LockableTestCollection()
{
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
        take_failure(failure_, error);
        return;
    }
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (opened == nullptr)
        return;
    GVariant* output = nullptr;
    const char* session = nullptr;
    // The "&" borrows the string from `opened`, so it is copied into session_ before the unref;
    // `output` is a reference of its own and is released separately.
    g_variant_get(opened, "(v&o)", &output, &session);
    session_ = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("talvaro test collection"));
    GVariant* created = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
                             g_variant_new("(a{sv}@(oayays))", &properties, master()), "(o)");
    if (created == nullptr)
        return;
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    path_ = path;
    g_variant_unref(created);
}

LockableTestCollection::~LockableTestCollection()
{
    if (!path_.empty()) {
        // Unlocks first because a test may have left the collection locked. The deletion is tried
        // even if this fails.
        unlock();
        if (GVariant* deleted = call_at(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)"))
            g_variant_unref(deleted);
    }
    if (bus_ != nullptr)
        g_object_unref(bus_);
}

bool LockableTestCollection::lock()
{
    // "^ao" reads a null-terminated array, hence the closing nullptr.
    const char* paths[] = {path_.c_str(), nullptr};
    GVariant* locked = call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths), "(aoo)");
    if (locked == nullptr)
        return false;
    g_variant_unref(locked);
    return true;
}

bool LockableTestCollection::unlock()
{
    GVariant* unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                              g_variant_new("(o@(oayays))", path_.c_str(), master()), "()");
    if (unlocked == nullptr)
        return false;
    g_variant_unref(unlocked);
    return true;
}

// Builds a new floating value for each request; the "@" in the caller's format string takes it
// over, so nobody unrefs it and it can't be reused.
GVariant* LockableTestCollection::master()
{
    static const char password[] = "collection password";
    // The length leaves out the terminating zero, which is not part of the password. Creating and
    // unlocking must send the same bytes.
    return g_variant_new("(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1),
                         "text/plain");
}

GVariant* LockableTestCollection::call(const char* interface, const char* method, GVariant* parameters,
                                       const char* reply_type)
{
    return call_at("/org/freedesktop/secrets", interface, method, parameters, reply_type);
}

GVariant* LockableTestCollection::call_at(const char* path, const char* interface, const char* method,
                                          GVariant* parameters, const char* reply_type)
{
    GError* error = nullptr;
    // Takes over floating parameters, so callers don't free them. A reply whose type differs from
    // reply_type is reported as an error; -1 means the default timeout. The caller owns the reply.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, parameters,
                                    G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr)
        take_failure(failure_, error);
    return reply;
}

}  // namespace talvaro::platform::testing

// GLib, GIO and libsecret are not built with ThreadSanitizer: their own locking (futexes, atomics)
// is invisible to it, so its reports from inside them are noise. Read by ThreadSanitizer builds
// only; tests that talk to the Secret Service link this file.
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression per line, so each entry needs its newline.
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libsecret-1.so.0\n";
}
