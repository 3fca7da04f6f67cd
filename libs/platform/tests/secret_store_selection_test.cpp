/*
 * Checks the two steps that pick a secret store: reading the choice from an environment variable,
 * then creating the store for it. A named directory gives a file store only if it is absolute and
 * outside the data directory; otherwise the caller still gets a store, but one that answers
 * Unavailable.
 */
#include "platform/secret_store/file_secret_store.hpp"
#include "platform/secret_store/libsecret_secret_store.hpp"
#include "platform/secret_store/secret_store_selection.hpp"
#include "support/environment_variable.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace talvaro::platform {
namespace {

TEST(SecretStoreSelection, SecretServiceUnlessAFileStoreIsNamed)
{
    using test_support::ScopedEnvironmentVariable;
    {
        const ScopedEnvironmentVariable unset(kFileSecretStoreDirectoryVariable, std::nullopt);
        EXPECT_FALSE(secret_store_selection_from_environment().file_store_directory);
    }
    {
        const ScopedEnvironmentVariable empty(kFileSecretStoreDirectoryVariable, "");
        EXPECT_FALSE(secret_store_selection_from_environment().file_store_directory);
        // A selection without a directory leads to the Secret Service store.
        EXPECT_NE(dynamic_cast<LibsecretSecretStore*>(create_secret_store({}, "/data").get()), nullptr);
    }
    {
        const ScopedEnvironmentVariable named(kFileSecretStoreDirectoryVariable, "/var/lib/talvaro-secrets");
        EXPECT_EQ(secret_store_selection_from_environment().file_store_directory, "/var/lib/talvaro-secrets");
    }
}

TEST(SecretStoreSelection, FileStoreOnlyOutsideTheDataDirectory)
{
    struct Case {
        const char* directory;
        bool file_store;
    };
    // The comparison goes by path components, not by text: "/srv/data-other" begins with
    // "/srv/data" yet lies outside it, while "/srv/x/../data/secrets" resolves to
    // "/srv/data/secrets" inside it.
    constexpr Case kCases[] = {
        {"/srv/talvaro-secrets", true}, {"/srv/data-other", true},    {"/srv/data", false},
        {"/srv/data/", false},          {"/srv/data/secrets", false}, {"/srv/x/../data/secrets", false},
        {"relative/secrets", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.directory);
        auto store = create_secret_store(SecretStoreSelection{c.directory}, "/srv/data");
        EXPECT_EQ(dynamic_cast<FileSecretStore*>(store.get()) != nullptr, c.file_store);
        if (!c.file_store) {
            // The refusal shows up on use, not as a null store.
            auto got = store->get_secret("svc", "acct");
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, SecretStoreErrorKind::Unavailable);
        }
    }
}

}  // namespace
}  // namespace talvaro::platform
