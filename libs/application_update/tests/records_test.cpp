#include "application_update/commands.hpp"
#include "application_update/website.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

const UpdateInformation kWithNotes{"0.2.0", "https://updates.test/p.tar.gz", "c2ln", "https://updates.test/notes"};
const UpdateInformation kWithoutNotes{"0.2.0", "https://updates.test/p.tar.gz", "c2ln", std::nullopt};

struct ReadCase {
    std::string_view text;
    std::optional<UpdateInformation> expected;  // none: refused
};

TEST(UpdateInformationReading, FollowsTheJsonForm)
{
    const ReadCase cases[] = {
        {R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln","release_notes_url":"https://updates.test/notes"})",
         kWithNotes},
        {R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln"})", kWithoutNotes},
        {R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln","release_notes_url":null})",
         kWithoutNotes},
        {R"(  {"signature":"c2ln","url":"https://updates.test/p.tar.gz","version":"0.2.0","extra":{"a":1,"a":2}}
)",
         kWithoutNotes},
        {R"(["0.2.0","https://updates.test/p.tar.gz","c2ln","https://updates.test/notes"])", kWithNotes},
        {R"(["0.2.0","https://updates.test/p.tar.gz","c2ln",null])", kWithoutNotes},
        // Refused:
        {R"(["0.2.0","https://updates.test/p.tar.gz","c2ln"])", std::nullopt},
        {R"(["0.2.0","https://updates.test/p.tar.gz","c2ln",null,null])", std::nullopt},
        {R"({"version":"0.2.0","version":"0.3.0","url":"u","signature":"s"})", std::nullopt},
        {R"({"version":"0.2.0","url":"u","signature":"s","release_notes_url":null,"release_notes_url":null})",
         std::nullopt},
        {R"({"url":"u","signature":"s"})", std::nullopt},
        {R"({"version":"0.2.0","url":"u"})", std::nullopt},
        {R"({"version":2,"url":"u","signature":"s"})", std::nullopt},
        {R"({"version":"0.2.0","url":"u","signature":"s","release_notes_url":7})", std::nullopt},
        {R"({"version":"0.2.0","url":"u","signature":"s"} {})", std::nullopt},
        {R"("0.2.0")", std::nullopt},
        {R"({"version":"0.2.0",)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_update_information(c.text);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().display();
            EXPECT_EQ(*read, *c.expected);
        } else {
            EXPECT_FALSE(read.has_value());
        }
    }
}

TEST(UpdateInformationWriting, IsCompactInDeclaredOrderWithNullNotes)
{
    EXPECT_EQ(
        to_json_text(kWithNotes),
        R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln","release_notes_url":"https://updates.test/notes"})");
    EXPECT_EQ(
        to_json_text(kWithoutNotes),
        R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln","release_notes_url":null})");
}

TEST(UpdateInformationWriting, WithoutNotesReadsBackWithNull)
{
    const auto read =
        read_update_information(R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_json_text(*read), to_json_text(kWithoutNotes));
}

TEST(AvailableUpdateRecord, CarriesNeitherThePackageAddressNorTheSignature)
{
    const auto update = available_update(kWithNotes);
    EXPECT_EQ(to_json_text(update), R"({"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"})");
    EXPECT_EQ(to_json_text(available_update(kWithoutNotes)), R"({"version":"0.2.0","releaseNotesUrl":null})");
}

struct StatusCase {
    UpdateStatus status;
    std::string_view json;
};

TEST(UpdateStatusRecord, WritesEachStateWithItsMembersInOrder)
{
    const AvailableUpdate update{"0.2.0", "https://updates.test/notes"};
    const AvailableUpdate plain{"0.2.0", std::nullopt};
    const StatusCase cases[] = {
        {UpdateStatus::idle(), R"({"status":"idle"})"},
        {UpdateStatus::checking(), R"({"status":"checking"})"},
        {UpdateStatus::current(), R"({"status":"current"})"},
        {UpdateStatus::available(update),
         R"({"status":"available","update":{"version":"0.2.0","releaseNotesUrl":"https://updates.test/notes"}})"},
        {UpdateStatus::downloading(plain, std::nullopt),
         R"({"status":"downloading","update":{"version":"0.2.0","releaseNotesUrl":null},"percent":null})"},
        {UpdateStatus::downloading(plain, 0),
         R"({"status":"downloading","update":{"version":"0.2.0","releaseNotesUrl":null},"percent":0})"},
        {UpdateStatus::downloading(plain, 100),
         R"({"status":"downloading","update":{"version":"0.2.0","releaseNotesUrl":null},"percent":100})"},
        {UpdateStatus::ready(plain), R"({"status":"ready","update":{"version":"0.2.0","releaseNotesUrl":null}})"},
        {UpdateStatus::installing(plain),
         R"({"status":"installing","update":{"version":"0.2.0","releaseNotesUrl":null}})"},
        {UpdateStatus::failed(UpdateErrorCode::Unavailable, std::nullopt),
         R"({"status":"failed","error":{"code":"unavailable"},"update":null})"},
        {UpdateStatus::failed(UpdateErrorCode::DownloadFailed, plain),
         R"({"status":"failed","error":{"code":"downloadFailed"},"update":{"version":"0.2.0","releaseNotesUrl":null}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(to_json_text(c.status), c.json);
    }
}

TEST(UpdateStatusRecord, EventWrapsTheStatusUnderState)
{
    EXPECT_EQ(to_json_text(UpdateStatusEvent{UpdateStatus::checking()}), R"({"state":{"status":"checking"}})");
}

TEST(UpdateCommandErrorRecord, IsTheOneString)
{
    EXPECT_EQ(to_json_text(UpdateCommandError::InvalidAction), R"("invalidAction")");
}

struct CodeCase {
    UpdateErrorCode code;
    std::string_view json;
    std::string_view log;
};

TEST(UpdateErrorCodeWords, AreLowerCamelOnTheWireAndUpperCamelInLogs)
{
    const CodeCase cases[] = {
        {UpdateErrorCode::InvalidRequest, "invalidRequest", "InvalidRequest"},
        {UpdateErrorCode::InvalidResponse, "invalidResponse", "InvalidResponse"},
        {UpdateErrorCode::Unauthorized, "unauthorized", "Unauthorized"},
        {UpdateErrorCode::Unavailable, "unavailable", "Unavailable"},
        {UpdateErrorCode::DownloadFailed, "downloadFailed", "DownloadFailed"},
        {UpdateErrorCode::VerificationFailed, "verificationFailed", "VerificationFailed"},
        {UpdateErrorCode::InstallationFailed, "installationFailed", "InstallationFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_word(c.code), c.json);
        EXPECT_EQ(log_word(c.code), c.log);
    }
}

TEST(WebsiteErrorMapping, GivesTheCodeOfTheFailedStatus)
{
    const std::pair<WebsiteError, UpdateErrorCode> cases[] = {
        {WebsiteError::BadRequest, UpdateErrorCode::InvalidRequest},
        {WebsiteError::NotFound, UpdateErrorCode::InvalidRequest},
        {WebsiteError::Unauthorized, UpdateErrorCode::Unauthorized},
        {WebsiteError::Forbidden, UpdateErrorCode::Unauthorized},
        {WebsiteError::InvalidResponse, UpdateErrorCode::InvalidResponse},
        {WebsiteError::Unavailable, UpdateErrorCode::Unavailable},
    };
    for (const auto& [error, code] : cases) {
        SCOPED_TRACE(display(error));
        EXPECT_EQ(update_error_code(error), code);
    }
}

}  // namespace
}  // namespace talvaro::application_update
