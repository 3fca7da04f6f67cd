/*
 * Checks the decisions around an update check that need no server. Offers from a table go to valid
 * together with a running version, bodies of storage answers go to storage_code, and websites are
 * built from settings with a usable, an unusable and the built-in base address. Every website gets
 * a capturing log, and the test of the built-in address reads the line of its failed download from
 * there.
 */
#include "application_update/detail/http_package_failure.hpp"
#include "application_update/detail/update_check.hpp"
#include "application_update/http_website.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

// An offer and whether it is valid for the running version 0.1.0. Each refused offer differs from
// an accepted one in a single field, so the case's name gives the reason.
struct ValidityCase {
    std::string_view name;
    UpdateInformation offer;
    bool valid;
};

// Versions follow semantic order: 0.2.0-beta is above 0.1.0, but 0.1.0-rc.1 comes before it and is
// refused, and "0.2" lacks its third number. A signature only has to be more than white space
// here, and Unicode spaces such as U+00A0 count as white space. Bytes that are not well-formed
// UTF-8 do not: \xc0\xa0 would decode to a space if overlong forms were allowed, yet it makes the
// signature non-blank.
const ValidityCase kValidityCases[] = {
    {"newer", {"0.2.0", "https://cdn.example/p", "c2ln", "https://host/notes"}, true},
    {"no release notes", {"0.2.0", "https://cdn.example/p", "c2ln", std::nullopt}, true},
    {"upper-case notes scheme", {"0.2.0", "https://cdn.example/p", "c2ln", "HTTPS://host/notes"}, true},
    {"newer pre-release", {"0.2.0-beta", "https://cdn.example/p", "c2ln", std::nullopt}, true},
    {"signature with white space around", {"0.2.0", "https://cdn.example/p", " \nc2ln\t", std::nullopt}, true},
    {"same version", {"0.1.0", "https://cdn.example/p", "c2ln", std::nullopt}, false},
    {"older version", {"0.0.9", "https://cdn.example/p", "c2ln", std::nullopt}, false},
    {"pre-release of the running version", {"0.1.0-rc.1", "https://cdn.example/p", "c2ln", std::nullopt}, false},
    {"unparsable version", {"0.2", "https://cdn.example/p", "c2ln", std::nullopt}, false},
    {"package over http", {"0.2.0", "http://cdn.example/p", "c2ln", std::nullopt}, false},
    {"package not a URL", {"0.2.0", "p.tar.gz", "c2ln", std::nullopt}, false},
    {"notes over http", {"0.2.0", "https://cdn.example/p", "c2ln", "http://host/notes"}, false},
    {"notes not a URL", {"0.2.0", "https://cdn.example/p", "c2ln", "notes"}, false},
    {"empty signature", {"0.2.0", "https://cdn.example/p", "", std::nullopt}, false},
    {"blank signature", {"0.2.0", "https://cdn.example/p", " \r\n\t ", std::nullopt}, false},
    {"unicode-blank signature", {"0.2.0", "https://cdn.example/p", "\u00a0\u3000\u2028", std::nullopt}, false},
    {"ill-formed byte signature", {"0.2.0", "https://cdn.example/p", "\xff", std::nullopt}, true},
    {"truncated sequence signature", {"0.2.0", "https://cdn.example/p", " \xe3\x80", std::nullopt}, true},
    {"lone continuation signature", {"0.2.0", "https://cdn.example/p", "\x85\xa0", std::nullopt}, true},
    {"overlong space signature", {"0.2.0", "https://cdn.example/p", "\xc0\xa0", std::nullopt}, true},
    {"cut lead byte before a space", {"0.2.0", "https://cdn.example/p", "\xc2 ", std::nullopt}, true},
};

TEST(UpdateCheckValidity, OnlyANewerOfferWithAcceptedAddressesAndASignature)
{
    HttpUpdateWebsiteSettings settings;
    settings.base_url = "https://host/";
    settings.log = std::make_shared<logging::CapturingMainLog>();
    const HttpUpdateWebsite website(settings);
    for (const auto& c : kValidityCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid(website, c.offer, "0.1.0"), c.valid);
    }
}

TEST(UpdateCheckValidity, ARunningVersionThatDoesNotParseMakesNothingValid)
{
    HttpUpdateWebsiteSettings settings;
    settings.base_url = "https://host/";
    settings.log = std::make_shared<logging::CapturingMainLog>();
    const HttpUpdateWebsite website(settings);
    // The offer is one that the table accepts for 0.1.0; with "0.1" there is no version to compare
    // it with, and the answer is no instead of an error.
    EXPECT_FALSE(valid(website, {"0.2.0", "https://cdn.example/p", "c2ln", std::nullopt}, "0.1"));
}

TEST(UpdateCheckValidity, AWebsiteWithoutBaseAcceptsNoPackage)
{
    HttpUpdateWebsiteSettings settings;
    // The constructor does not refuse this address. The website exists without a base, and then
    // turns down even an https package that it would accept with one.
    settings.base_url = "http://127.0.0.1/";
    settings.log = std::make_shared<logging::CapturingMainLog>();
    const HttpUpdateWebsite website(settings);
    EXPECT_FALSE(website.base());
    EXPECT_FALSE(website.accepts_url("https://cdn.example/p"));
    EXPECT_FALSE(valid(website, {"0.2.0", "https://cdn.example/p", "c2ln", std::nullopt}, "0.1.0"));
}

TEST(UpdateWebsiteBuiltIn, TheOfficialBaseIsAValidHttpsRootUnderAReservedName)
{
    // With base_url left unset, the website takes its built-in address.
    HttpUpdateWebsiteSettings settings;
    settings.log = std::make_shared<logging::CapturingMainLog>();
    const HttpUpdateWebsite website(settings);
    ASSERT_TRUE(website.base());
    EXPECT_EQ(website.base()->scheme, "https");
    // The .invalid top-level name is reserved and does not resolve, so a build with this address
    // reaches no real host.
    EXPECT_TRUE(website.base()->host.ends_with(".invalid"));
}

TEST(UpdateWebsiteBuiltIn, FailsAtOnceWithoutAskingAnyHost)
{
    auto log = std::make_shared<logging::CapturingMainLog>();
    HttpUpdateWebsiteSettings settings;
    settings.log = log;
    HttpUpdateWebsite website(settings);
    test_support::TempDir directory;

    const auto answer = website.request_update("linux-x86_64", "0.1.0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), WebsiteError::Unavailable);
    EXPECT_FALSE(
        website.download_package_with_progress("https://updates.talvaro.invalid/p", directory.path() / "p", {}, {}));
    // The two calls report differently: the request returns its error, while the reason of the
    // failed download is found in the log. The stage is "connection" because there was no HTTP
    // answer to judge.
    const auto line = log->find("update:download:failed");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->meta["stage"], "connection");
}

struct StorageCodeCase {
    std::string name;
    std::string body;
    std::optional<std::string> code;
};

TEST(StorageCode, OnlyAKnownCodeBetweenTheFirstTags)
{
    // Leaves 30 bytes up to the limit of 4096. With the 13 bytes of "<Code>NoSuchK" the body has
    // 4066 + 13 = 4079 bytes and ends inside the code, before any closing tag.
    const std::string padding(4096 - 30, ' ');
    // The text between the tags must equal a known code exactly, so blanks and other letter case
    // give none. Only the first pair of tags is looked at: an unknown code there hides a known one
    // after it. A byte that is not UTF-8 spoils the body even though the tags after it are intact.
    const StorageCodeCase cases[] = {
        {"access denied", "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "AccessDenied"},
        {"no such key", "<Error><Code>NoSuchKey</Code><Message>x</Message></Error>", "NoSuchKey"},
        {"slow down", "<Code>SlowDown</Code>", "SlowDown"},
        {"unknown code", "<Error><Code>Teapot</Code></Error>", std::nullopt},
        {"padded code", "<Code> NoSuchKey </Code>", std::nullopt},
        {"lower-case code", "<Code>nosuchkey</Code>", std::nullopt},
        {"html", "<html><body>Internal error</body></html>", std::nullopt},
        {"no closing tag", "<Code>NoSuchKey", std::nullopt},
        {"closing tag first", "</Code>NoSuchKey<Code>", std::nullopt},
        {"first code counts", "<Code>Teapot</Code><Code>NoSuchKey</Code>", std::nullopt},
        {"not UTF-8", "\xff<Code>NoSuchKey</Code>", std::nullopt},
        {"empty", "", std::nullopt},
        {"code cut by the limit", padding + "<Code>NoSuchK", std::nullopt},
        {"more than the limit", std::string(4097, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storage_code(c.body), c.code);
    }
    // Goes through the list itself, so a code added there is covered without a new case.
    for (const auto code : kStorageErrorCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(storage_code("<Code>" + std::string(code) + "</Code>"), std::string(code));
    }
}

}  // namespace
}  // namespace talvaro::application_update
