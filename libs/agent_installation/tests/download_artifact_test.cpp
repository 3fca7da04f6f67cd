#include "agent_installation/installer/utils/detail/download_artifact.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvaro::agent_installation {
namespace {

using testing::TestHttpServer;

TEST(DownloadArtifact, WritesTheBodyOrNamesTheStatus)
{
    TestHttpServer server;
    server.serve("/file", "bytes");
    server.serve("/teapot", "", 418);
    test_support::TempDir dir;
    const HttpClient http;
    ASSERT_TRUE(download_artifact(http, server.base_url() + "/file", dir.path() / "f").has_value());
    EXPECT_EQ(test_support::read_file(dir.path() / "f"), "bytes");
    const auto failed = download_artifact(http, server.base_url() + "/teapot", dir.path() / "t");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "Download failed: 418 Unknown Error");
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9"),
              true);
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089D91C0BDF4F2E6862BA7E4A07605119431F5D13F726DD352B06F1B206A9"),
              true);
    EXPECT_EQ(verify_sha256(dir.path() / "f", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a"),
              false);
    EXPECT_FALSE(
        verify_sha256(dir.path() / "missing", "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9")
            .has_value());
}

TEST(DownloadArtifact, AFileThatCannotBeWrittenKeepsItsFileError)
{
    TestHttpServer server;
    server.serve("/file", "bytes");
    test_support::TempDir dir;
    const HttpClient http;
    const auto failed = download_artifact(http, server.base_url() + "/file", dir.path() / "missing" / "f");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::File);
    const auto* cause = std::get_if<core::FileError>(&failed.error().cause);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->error_number, ENOENT);
    EXPECT_EQ(failed.error().display(), cause->display());
}

struct PhraseCase {
    long status;
    std::string_view phrase;  // "" where the registry names none
};

// The registry's phrases, with a code of each class, the ones first missing from the table, and
// codes it leaves unnamed.
constexpr PhraseCase kPhrases[] = {
    {100, "Continue"},
    {103, "Early Hints"},
    {104, ""},
    {200, "OK"},
    {203, "Non-Authoritative Information"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {305, "Use Proxy"},
    {306, ""},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {402, "Payment Required"},
    {404, "Not Found"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {409, "Conflict"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, ""},
    {419, ""},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {499, ""},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {509, ""},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {599, ""},
};

TEST(DownloadArtifact, AFailedStatusCarriesTheRegistrysPhraseOrUnknownError)
{
    TestHttpServer server;
    for (const auto& c : kPhrases)
        if (c.status >= 400)
            server.serve("/status/" + std::to_string(c.status), "", static_cast<int>(c.status));
    test_support::TempDir dir;
    const HttpClient http;
    for (const auto& c : kPhrases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(http_reason_phrase(c.status), c.phrase);
        // Informational and redirect answers are not final answers a test server can give alone.
        if (c.status < 400)
            continue;
        const std::string code = std::to_string(c.status);
        const std::string url = server.base_url() + "/status/" + code;
        const auto failed = download_artifact(http, url, dir.path() / "f");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, DownloadError::Kind::Status);
        EXPECT_EQ(failed.error().display(),
                  "Download failed: " + code + " " + std::string(c.phrase.empty() ? "Unknown Error" : c.phrase));
        const auto refused = http.get_ok(url, TransferKind::Download);
        ASSERT_FALSE(refused.has_value());
        const std::string shown = c.phrase.empty() ? code : code + " " + std::string(c.phrase);
        EXPECT_EQ(refused.error().message,
                  "HTTP status " + std::string(c.status >= 500 ? "server" : "client") + " error (" + shown +
                      ") for url (" + url + ")");
    }
}

}  // namespace
}  // namespace talvaro::agent_installation
