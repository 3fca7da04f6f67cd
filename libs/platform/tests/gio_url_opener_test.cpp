/*
 * Opens addresses through the real GIO lookup on a private desktop, where the only browser is a
 * shell script that the test registers. The script records its arguments in "out", and the test
 * polls for that file, since the handler runs as a process of its own. The failing cases leave out
 * the registration or point it at a missing program, and expect an error with a text to display.
 */
#include "platform/testing/private_desktop.hpp"
#include "platform/url_opener/gio_url_opener.hpp"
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

// A desktop of its own, with a browser registered as the test asks.
class GioUrlOpenerTest : public ::testing::Test {
protected:
    // A browser stand-in that writes its argument count and arguments, one a line.
    void register_browser(const fs::path& program)
    {
        // Two files are needed: this entry says how to start the browser, and the list below makes
        // it the default for https. The %u field stands for a single address.
        test_support::write_file(dir_.path() / "data/applications/talvaro-test-browser.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + program.string() +
                                     " %u\nMimeType=x-scheme-handler/https;\n");
        test_support::write_file(dir_.path() / "config/mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/https=talvaro-test-browser.desktop\n");
    }
    fs::path browser_script()
    {
        const auto script = dir_.path() / "browser";
        // The output is written under another name and then moved, so whoever sees "out" sees it
        // whole. The count comes first, so an address split in two would give "2" on the first
        // line.
        test_support::write_file(script,
                                 "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (dir_.path() / "out.tmp").string() +
                                     "\"\nmv \"" + (dir_.path() / "out.tmp").string() + "\" \"" +
                                     (dir_.path() / "out").string() + "\"\n");
        // The script is started directly by its path, so it needs the execute bit.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    test_support::TempDir dir_{"gio-url-opener"};
    // Takes its path from dir_, which therefore has to be declared first.
    testing::PrivateDesktop desktop_{dir_.path()};
};

TEST_F(GioUrlOpenerTest, StartsTheDefaultHandlerWithTheAddressAsItsOneArgument)
{
    register_browser(browser_script());
    // Shell syntax in the address stays text: the handler is never started through a shell.
    const std::string url = "https://auth.example.test/authorize?a=1&b=$(touch%20x);c='d'";
    const auto opened = GioUrlOpener().open(url);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    // A successful open only says that the handler was started, not that it has written anything
    // yet.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_.path() / "out"); }));
    EXPECT_EQ(test_support::read_file(dir_.path() / "out"), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(GioUrlOpenerTest, FailsWithoutAHandlerForTheScheme)
{
    // No browser is registered here, so nothing on this desktop handles https.
    const auto opened = GioUrlOpener().open("https://auth.example.test/authorize?a=1");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().display().empty());
}

TEST_F(GioUrlOpenerTest, FailsWhenTheHandlerCannotBeStarted)
{
    // The entry and the default are both in place and only the program is missing, so a lookup of
    // the registration alone is not enough to report success.
    register_browser(dir_.path() / "missing-browser");
    const auto opened = GioUrlOpener().open("https://auth.example.test/authorize?a=1");
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().display().empty());
}

}  // namespace
}  // namespace talvaro::platform::gio_url_opener_test
