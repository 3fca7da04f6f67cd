/*
 * Fixes the JSON texts of the update records in both directions: what the readers of the website's
 * answer and of the kept record take or refuse, and the exact text the writers give. Reading is
 * covered twice, once for the value or the plain refusal, and once for the refusal's kind, message
 * and parser error. Writing compares whole texts, so member order, spacing and nulls count. The
 * code words and the mapping from website errors to update codes are checked against tables as
 * well.
 */
#include "application_update/commands.hpp"
#include "application_update/service/kept_update.hpp"
#include "application_update/website.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

// The two constants differ only in the notes address, so a reader that confuses present, absent
// and null notes gives an unequal record.
const UpdateInformation kWithNotes{"0.2.0", "https://updates.test/p.tar.gz", "c2ln", "https://updates.test/notes"};
const UpdateInformation kWithoutNotes{"0.2.0", "https://updates.test/p.tar.gz", "c2ln", std::nullopt};

struct ReadCase {
    std::string_view text;
    std::optional<UpdateInformation> expected;  // none: refused
};

TEST(UpdateInformationReading, FollowsTheJsonForm)
{
    // An object may hold its members in another order, have white space around it and carry
    // unknown members, inside which even a repeated name ("a" in "extra") does no harm. Absent
    // notes and null notes read the same. The array form is stricter: it needs exactly four
    // elements in declared order, so three (notes left out) and five are both refused. Text after
    // the first complete value is refused too.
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
            // The streamed error is evaluated only when the assertion fails, which is also the
            // only time that read holds one.
            ASSERT_TRUE(read.has_value()) << read.error().display();
            EXPECT_EQ(*read, *c.expected);
        } else {
            EXPECT_FALSE(read.has_value());
        }
    }
}

// One text with the whole error it must give. The same record error serves both readers, so kept
// chooses which of them gets the text.
struct RefusalCase {
    std::string_view text;
    bool kept;  // read as the kept update's record, else as the website's answer
    UpdateRecordError::Kind kind;
    std::string_view message;
    std::optional<core::JsonError::Kind> json;  // the parser's error kept
};

// Gives both readers one result type so that a single table can hold cases for either. None means
// that the text was read, which the test counts as a failure; the value read is dropped.
std::optional<UpdateRecordError> refusal(const RefusalCase& c)
{
    if (c.kept) {
        auto read = read_kept(c.text);
        return read ? std::nullopt : std::optional(read.error());
    }
    auto read = read_update_information(c.text);
    return read ? std::nullopt : std::optional(read.error());
}

TEST(UpdateRecordReading, RefusalsNameTheirKindAndKeepTheParsersError)
{
    using Kind = UpdateRecordError::Kind;
    // Text that breaks off, is empty or goes on after the value is a Json refusal and carries the
    // parser's Syntax error. A repeated member has a kind of its own, names the member and carries
    // no parser error. Shape is for JSON that parses but lacks a member or is neither object nor
    // array.
    const RefusalCase cases[] = {
        {R"({"version":"0.2.0",)", false, Kind::Json, "not JSON", core::JsonError::Kind::Syntax},
        {R"({"version":"0.2.0","url":"u","signature":"s"} {})", false, Kind::Json, "not JSON",
         core::JsonError::Kind::Syntax},
        {"", false, Kind::Json, "not JSON", core::JsonError::Kind::Syntax},
        {R"({"version":"0.2.0","version":"0.3.0","url":"u","signature":"s"})", false, Kind::RepeatedMember,
         R"(member "version" given twice)", std::nullopt},
        {R"({"url":"u","signature":"s"})", false, Kind::Shape, R"(missing "version")", std::nullopt},
        {R"("0.2.0")", false, Kind::Shape, "neither an object nor an array", std::nullopt},
        {R"({"edition":"e",)", true, Kind::Json, "not JSON", core::JsonError::Kind::Syntax},
        {R"({"edition":"e","edition":"f","information":{}})", true, Kind::RepeatedMember,
         R"(member "edition" given twice)", std::nullopt},
        {R"({"edition":"e"})", true, Kind::Shape, R"(missing "information")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto error = refusal(c);
        // Without this stop the lines below would read through an empty optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->display(), c.message);
        // Presence is compared before the kind: a case that lists no parser error also demands
        // that the record error holds none, and the dereference below needs both sides filled.
        ASSERT_EQ(error->json.has_value(), c.json.has_value());
        if (c.json) {
            EXPECT_EQ(error->json->kind, *c.json);
        }
    }
}

// The writer puts out release_notes_url even when there are no notes, although the reader would
// accept a text without it.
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
    // The input leaves the notes member out and the text written back has it as null, so a round
    // trip keeps the value but not the wording.
    const auto read =
        read_update_information(R"({"version":"0.2.0","url":"https://updates.test/p.tar.gz","signature":"c2ln"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_json_text(*read), to_json_text(kWithoutNotes));
}

// The record shown to the outside drops url and signature, and names the notes releaseNotesUrl
// where the website's record says release_notes_url.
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
    // Idle, checking and current have no further member, whereas failed writes its update even
    // when there is none, as null. In downloading, a null percent means that the progress is
    // unknown, which is not the same as 0, and both ends of the range, 0 and 100, are written as
    // plain numbers.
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
    // The text includes the JSON quotes: the error is a bare string and not an object with a code
    // member, unlike the error inside a failed status.
    EXPECT_EQ(to_json_text(UpdateCommandError::InvalidAction), R"("invalidAction")");
}

// Both words are given without JSON quotes, since json_word returns the bare word and not JSON
// text.
struct CodeCase {
    UpdateErrorCode code;
    std::string_view json;
    std::string_view log;
};

TEST(UpdateErrorCodeWords, AreLowerCamelOnTheWireAndUpperCamelInLogs)
{
    // The log words turn up as errorCode in the log lines of a failed check, the JSON words as the
    // code inside a failed status, so a change to either column changes what readers of those see.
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
    // Six website errors come down to four codes: BadRequest and NotFound both give
    // InvalidRequest, Unauthorized and Forbidden both give Unauthorized. The codes for a failed
    // download, verification or installation do not come out of this mapping, because they belong
    // to later steps.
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
