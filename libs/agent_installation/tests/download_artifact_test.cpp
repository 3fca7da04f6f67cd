#include "agent_installation/installer/utils/download_artifact.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvaro::agent_installation
