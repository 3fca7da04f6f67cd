/*
 * Runs the libsecret store against a live Secret Service, with random account names so that runs
 * do not touch each other's items. The fixture covers missing items, the round trip and the
 * separation of keys. Two tests stand outside it because they need conditions of their own: an
 * unreachable bus, set up in a separate process, and a collection that can be locked. Between them
 * they pin down when the store answers NotFound, Unavailable or Locked, which callers must be able
 * to tell apart.
 */
#include "platform/secret_store/libsecret_secret_store.hpp"
#include "platform/testing/secret_service_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace talvaro::platform {
namespace {

constexpr std::string_view kService = "com.talvaro.test";

// Appends two random numbers to the stem, giving a name such as "stored-123-456".
std::string unique_account(std::string_view stem)
{
    std::random_device random;
    return std::string(stem) + "-" + std::to_string(random()) + "-" + std::to_string(random());
}

class LibsecretSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { TALVARO_REQUIRE_SECRET_SERVICE(); }
    // Runs after each test of the fixture, so the item may never have been stored or may already
    // be deleted; the NotFound that follows is expected and dropped.
    void TearDown() override { core::discard(store_.delete_secret(kService, account_)); }

    LibsecretSecretStore store_;
    // The fixture is built anew for each test, so each test gets its own account.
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

    // One delete must be enough: had the second write added an item instead of replacing the
    // first, "first secret" could turn up again here.
    ASSERT_TRUE(store_.delete_secret(kService, account_));
    auto gone = store_.get_secret(kService, account_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, SecretStoreErrorKind::NotFound);
}

TEST_F(LibsecretSecretStoreTest, ItemsAreKeptApartByServiceAndAccount)
{
    const std::string other_account = unique_account("other");
    ASSERT_TRUE(store_.set_secret(kService, account_, "mine"));
    // Each of these two lookups changes one half of the key, so a store that matched on the
    // service or the account alone would find "mine".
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
    // The address is changed before the child makes its first store, since a connection once made
    // would not notice. The child exits with 0 only if get, set and delete all answer Unavailable,
    // and it leaves through _Exit, which skips destructors of static objects and exit handlers.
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

TEST(LibsecretSecretStoreLocking, LockedCollectionIsNeverReportedAsMissing)
{
    TALVARO_REQUIRE_SECRET_SERVICE();
    testing::LockableTestCollection collection;
    ASSERT_TRUE(collection.ready()) << collection.failure();
    // Bound to the test collection, so that locking it affects the items used here.
    LibsecretSecretStore store(collection.path());
    const std::string stored = unique_account("stored");
    const std::string absent = unique_account("absent");
    ASSERT_TRUE(store.set_secret(kService, stored, "kept while locked"));

    ASSERT_TRUE(collection.lock()) << collection.failure();
    // The absent account has to answer Locked as well: while the collection is locked, the store
    // must not claim to know what is missing. A NotFound for the stored one could lead a caller to
    // treat a kept secret as lost.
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
    // NotFound after unlocking shows that the refused write was not carried out later.
    EXPECT_EQ(store.get_secret(kService, absent).error().kind, SecretStoreErrorKind::NotFound);
}

}  // namespace
}  // namespace talvaro::platform
