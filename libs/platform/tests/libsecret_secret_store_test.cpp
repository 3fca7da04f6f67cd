#include "platform/secret_store/libsecret_secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace talvaro::platform {
namespace {

constexpr std::string_view kService = "com.talvaro.test";

std::string unique_account(std::string_view stem)
{
    std::random_device random;
    return std::string(stem) + "-" + std::to_string(random()) + "-" + std::to_string(random());
}

bool secret_service_required()
{
    const char* required = std::getenv("TALVARO_REQUIRE_SECRET_SERVICE");
    return required != nullptr && std::string_view(required) == "1";
}

// Skips, or fails when the test session promises a Secret Service, if none answers.
#define REQUIRE_SECRET_SERVICE()                                                                           \
    do {                                                                                                   \
        auto probe = LibsecretSecretStore().get_secret(kService, "probe-that-never-exists");               \
        if (!probe && probe.error().kind != SecretStoreErrorKind::NotFound) {                              \
            if (secret_service_required())                                                                 \
                FAIL() << "no Secret Service: " << probe.error().display();                                \
            GTEST_SKIP() << "no Secret Service: " << probe.error().display();                              \
        }                                                                                                  \
    } while (false)

class LibsecretSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_SECRET_SERVICE(); }
    void TearDown() override { (void)store_.delete_secret(kService, account_); }

    LibsecretSecretStore store_;
    std::string account_ = unique_account("round-trip");
};

TEST_F(LibsecretSecretStoreTest, MissingItemIsNotFound)
{
    auto secret = store_.get_secret(kService, account_);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().kind, SecretStoreErrorKind::NotFound);
    auto deleted = store_.delete_secret(kService, account_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, SecretStoreErrorKind::NotFound);
}

TEST_F(LibsecretSecretStoreTest, SetGetReplaceDelete)
{
    ASSERT_TRUE(store_.set_secret(kService, account_, "first secret"));
    auto first = store_.get_secret(kService, account_);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->view(), "first secret");

    ASSERT_TRUE(store_.set_secret(kService, account_, "second"));
    auto second = store_.get_secret(kService, account_);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->view(), "second");

    ASSERT_TRUE(store_.delete_secret(kService, account_));
    auto gone = store_.get_secret(kService, account_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, SecretStoreErrorKind::NotFound);
}

TEST_F(LibsecretSecretStoreTest, ItemsAreKeptApartByServiceAndAccount)
{
    const std::string other_account = unique_account("other");
    ASSERT_TRUE(store_.set_secret(kService, account_, "mine"));
    EXPECT_FALSE(store_.get_secret(kService, other_account));
    EXPECT_FALSE(store_.get_secret("com.talvaro.test.other", account_));
    // A second store object reaches the same item: nothing is cached per instance.
    auto again = LibsecretSecretStore().get_secret(kService, account_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->view(), "mine");
}

TEST(LibsecretSecretStoreWithoutService, AnswersUnavailableWhenTheBusIsUnreachable)
{
    // A fresh process, so that no connection to the test session's bus exists yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvaro-no-bus", 1);
            LibsecretSecretStore store;
            auto got = store.get_secret(kService, "any");
            auto set = store.set_secret(kService, "any", "secret");
            auto deleted = store.delete_secret(kService, "any");
            bool unavailable = !got && got.error().kind == SecretStoreErrorKind::Unavailable && !set &&
                               set.error().kind == SecretStoreErrorKind::Unavailable && !deleted &&
                               deleted.error().kind == SecretStoreErrorKind::Unavailable;
            std::_Exit(unavailable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// gnome-keyring's private interface makes and unlocks a collection without a prompt, which is what
// a test needs to see a locked collection and get back out of it.
class LockedCollection {
public:
    LockedCollection()
    {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            fail(error);
            return;
        }
        GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (opened == nullptr)
            return;
        GVariant* output = nullptr;
        const char* session = nullptr;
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

    ~LockedCollection()
    {
        if (!path_.empty()) {
            unlock();
            GVariant* deleted = call_at(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)");
            if (deleted != nullptr)
                g_variant_unref(deleted);
        }
        if (bus_ != nullptr)
            g_object_unref(bus_);
    }

    bool ready() const { return failure_.empty() && !path_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }

    bool lock()
    {
        const char* paths[] = {path_.c_str(), nullptr};
        GVariant* locked = call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths), "(aoo)");
        if (locked == nullptr)
            return false;
        g_variant_unref(locked);
        return true;
    }

    bool unlock()
    {
        GVariant* unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                                  g_variant_new("(o@(oayays))", path_.c_str(), master()), "()");
        if (unlocked == nullptr)
            return false;
        g_variant_unref(unlocked);
        return true;
    }

private:
    GVariant* master()
    {
        static const char password[] = "collection password";
        return g_variant_new("(o@ay@ays)", session_.c_str(),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1),
                             "text/plain");
    }

    GVariant* call(const char* interface, const char* method, GVariant* parameters, const char* reply_type)
    {
        return call_at("/org/freedesktop/secrets", interface, method, parameters, reply_type);
    }

    GVariant* call_at(const char* path, const char* interface, const char* method, GVariant* parameters,
                      const char* reply_type)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method,
                                                      parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                      -1, nullptr, &error);
        if (reply == nullptr)
            fail(error);
        return reply;
    }

    void fail(GError* error)
    {
        if (failure_.empty())
            failure_ = error != nullptr ? error->message : "unknown failure";
        if (error != nullptr)
            g_error_free(error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
    std::string failure_;
};

TEST(LibsecretSecretStoreLocking, LockedCollectionIsNeverReportedAsMissing)
{
    REQUIRE_SECRET_SERVICE();
    LockedCollection collection;
    ASSERT_TRUE(collection.ready()) << collection.failure();
    LibsecretSecretStore store(collection.path());
    const std::string stored = unique_account("stored");
    const std::string absent = unique_account("absent");
    ASSERT_TRUE(store.set_secret(kService, stored, "kept while locked"));

    ASSERT_TRUE(collection.lock()) << collection.failure();
    for (const auto& account : {stored, absent}) {
        SCOPED_TRACE(account);
        auto got = store.get_secret(kService, account);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Locked) << got.error().display();
        auto deleted = store.delete_secret(kService, account);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().kind, SecretStoreErrorKind::Locked) << deleted.error().display();
    }
    auto set = store.set_secret(kService, absent, "must not be written");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, SecretStoreErrorKind::Locked);

    ASSERT_TRUE(collection.unlock()) << collection.failure();
    auto after = store.get_secret(kService, stored);
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->view(), "kept while locked");
    EXPECT_EQ(store.get_secret(kService, absent).error().kind, SecretStoreErrorKind::NotFound);
}

}  // namespace
}  // namespace talvaro::platform
