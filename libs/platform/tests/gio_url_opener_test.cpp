#include "platform/url_opener/gio_url_opener.hpp"
#include "support/environment_variable.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::platform::gio_url_opener_test {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironmentVariable;

// A desktop of its own: GIO reads the handlers from these folders only. GIO caches what it has
// read for the life of the process, and every test case runs in a process of its own.
class GioUrlOpenerTest : public ::testing::Test {
protected:
    GioUrlOpenerTest()
        : data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
          data_dirs_("XDG_DATA_DIRS", (dir_.path() / "system-data").string()),
          config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
          config_dirs_("XDG_CONFIG_DIRS", (dir_.path() / "system-config").string())
    {
        fs::create_directories(dir_.path() / "data/applications");
        fs::create_directories(dir_.path() / "system-data");
        fs::create_directories(dir_.path() / "config");
        fs::create_directories(dir_.path() / "system-config");
    }

    // A browser stand-in that writes its argument count and arguments, one a line.
    void register_browser(const fs::path& program)
    {
        test_support::write_file(dir_.path() / "data/applications/talvaro-test-browser.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + program.string() +
                                     " %u\nMimeType=x-scheme-handler/https;\n");
        test_support::write_file(dir_.path() / "config/mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/https=talvaro-test-browser.desktop\n");
    }
    fs::path browser_script()
    {
        const auto script = dir_.path() / "browser";
        test_support::write_file(script,
                                 "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (dir_.path() / "out.tmp").string() +
                                     "\"\nmv \"" + (dir_.path() / "out.tmp").string() + "\" \"" +
                                     (dir_.path() / "out").string() + "\"\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    test_support::TempDir dir_{"gio-url-opener"};
    ScopedEnvironmentVariable data_;
    ScopedEnvironmentVariable data_dirs_;
    ScopedEnvironmentVariable config_;
    ScopedEnvironmentVariable config_dirs_;
};

TEST_F(GioUrlOpenerTest, StartsTheDefaultHandlerWithTheAddressAsItsOneArgument)
{
    register_browser(browser_script());
    // Shell syntax in the address stays text: the handler is never started through a shell.
    const std::string url = "https://auth.example.test/authorize?a=1&b=$(touch%20x);c='d'";
    const auto opened = GioUrlOpener().open(url);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_.path() / "out"); }));
    EXPECT_EQ(test_support::read_file(dir_.path() / "out"), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(GioUrlOpenerTest, FailsWithoutAHandlerForTheScheme)
{
    const auto opened = GioUrlOpener().open("https://auth.example.test/authorize?a=1");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().display().empty());
}

TEST_F(GioUrlOpenerTest, FailsWhenTheHandlerCannotBeStarted)
{
    register_browser(dir_.path() / "missing-browser");
    const auto opened = GioUrlOpener().open("https://auth.example.test/authorize?a=1");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().display().empty());
}

}  // namespace
}  // namespace talvaro::platform::gio_url_opener_test
