/*
 * Runs an update from end to end: a driver executable is copied into a bundle in a temporary
 * folder, started as a child process and pointed at a local website that serves a signed package.
 * The child reports through JSON lines on its standard output and through a marker file named by
 * an environment variable, so a test can also observe the process that a restart leaves behind. A
 * test first sets the package with serve, then calls run_update, then reads the output lines, the
 * recorded starts and the folders left beside the bundle. The tests outside the fixture call the
 * path and folder functions directly.
 */
#include "application_update/app_bundle.hpp"
#include "application_update/testing/local_update_server.hpp"
#include "application_update/testing/test_signing.hpp"
#include "commands/update_installation.hpp"
#include "core/process.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/archives.hpp"
#include "support/environment_variable.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace talvaro::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::directory_entry;
using test_support::file_entry;
using test_support::symlink_entry;
using test_support::TarEntry;

// The values go into the XML unescaped, so they must not contain characters such as & or <. The
// executable name is not checked either, which lets a case put a path there.
std::string info_plist(std::string_view identifier, std::string_view executable, std::string_view version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" +
        std::string(executable) + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + std::string(identifier) +
        "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(version) +
        "</string>\n</dict>\n</plist>\n";
}

// The entries of a package whose one bundle is "Talvaro.app" with this Info.plist and executable.
std::vector<TarEntry> bundle_entries(const std::string& plist, const std::string& executable = "#!/bin/sh\n")
{
    // The executable must stay the last entry: the failure cases drop it with pop_back or replace
    // it through back(). Parent folders come before their contents.
    return {directory_entry("Talvaro.app"), directory_entry("Talvaro.app/Contents"),
            directory_entry("Talvaro.app/Contents/MacOS"), file_entry("Talvaro.app/Contents/Info.plist", plist),
            file_entry("Talvaro.app/Contents/MacOS/talvaro", executable, 0755)};
}

// Blank lines are skipped because parsing an empty string throws. Any other line that is not JSON
// throws too and so fails the calling test.
std::vector<json> json_lines(const std::string& text)
{
    std::vector<json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(json::parse(line));
    return lines;
}

// A fake installed Talvaro.app, carrying the Info.plist the build writes, whose executable is the
// update driver; a local update site offers 0.2.0 with a package signed by a key made here.
class UpdateInstallationTest : public ::testing::Test {
protected:
    UpdateInstallationTest()
    {
        // The folders must exist before the copies. copy_file carries the file's permissions
        // along, so the copied driver can still be executed.
        fs::create_directories(bundle_ / "Contents" / "MacOS");
        fs::copy_file(TALVARO_INFO_PLIST, bundle_ / "Contents" / "Info.plist");
        fs::copy_file(TALVARO_UPDATE_DRIVER, executable_);
        // The last path segment is the running version, so this route matches only while the
        // installed Info.plist says 0.1.0.
        site_.server().Get("/api/v1/updates/free/linux-x86_64/0.1.0",
                           [this](const httplib::Request&, httplib::Response& response) {
                               const std::lock_guard lock(mutex_);
                               // The signature is computed for each request over the package
                               // served at that moment. Even a broken package is therefore
                               // correctly signed, and the failure cases get past the signature to
                               // the installation itself.
                               const json offer = {{"version", "0.2.0"},
                                                   {"url", site_.url("/package")},
                                                   {"signature", key_.signature_text(package_)},
                                                   {"release_notes_url", nullptr}};
                               response.set_content(offer.dump(), "application/json");
                           });
        site_.server().Get("/package", [this](const httplib::Request&, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            response.set_content(package_, "application/octet-stream");
        });
        // Started after both routes are registered, so no request can arrive before its handler
        // exists.
        site_.start();
    }

    // The package the site serves from now on.
    void serve(std::string package)
    {
        // The handlers read the package on the server's threads, so the swap takes the same lock.
        const std::lock_guard lock(mutex_);
        package_ = std::move(package);
    }

    // The driver's output: one JSON line per answer and log line.
    std::vector<json> run_update()
    {
        // Blocks until the driver has ended. If it cannot be run, the result is empty, so callers
        // must assert on a found line before they use lines.back(). After an unsuccessful exit the
        // expectation fails, but the output is still parsed and returned.
        core::SpawnOptions options;
        options.program = executable_.string();
        options.args = {site_.base_url(), key_.public_key_text(), data_.path().string()};
        options.pipe_stdin = false;
        auto output = core::run_to_end(options);
        EXPECT_TRUE(output.has_value());
        if (!output)
            return {};
        EXPECT_TRUE(output->status.success()) << output->status.display() << output->stderr_text;
        return json_lines(output->stdout_text);
    }

    // One entry for each start recorded in the marker file, oldest first. Before the first start
    // there is no file, which counts as an empty list; the error_code overload keeps exists from
    // throwing.
    std::vector<json> starts() const
    {
        std::error_code missing;
        return fs::exists(marker_, missing) ? json_lines(test_support::read_file(marker_)) : std::vector<json>{};
    }

    // Looks in the folder that holds the bundle, where an installation makes its working folder.
    // An empty result means neither an unpacked package nor a backup stayed behind.
    std::vector<std::string> extraction_directories() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_.path()))
            if (entry.path().filename().string().starts_with(".talvaro-update-"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Returns the first match as a pointer into the given vector, so the vector must outlive the
    // result and stay unchanged. A line without the key is passed over, because operator[] on a
    // const json requires the key to exist.
    static const json* find(const std::vector<json>& lines, std::string_view key, std::string_view value)
    {
        for (const auto& line : lines)
            if (line.contains(key) && line[key] == value)
                return &line;
        return nullptr;
    }

    test_support::TempDir root_{"talvaro-opt"};
    test_support::TempDir data_{"talvaro-data"};
    // The three paths are built from the temporary folders and from each other, so they must be
    // declared after root_ and data_ and in this order.
    const fs::path bundle_ = root_.path() / "Talvaro.app";
    const fs::path executable_ = bundle_ / "Contents" / "MacOS" / "talvaro";
    const fs::path marker_ = data_.path() / "starts.jsonl";
    // Set for the whole test, so that the driver and the process it restarts into both inherit the
    // marker's path.
    test_support::ScopedEnvironmentVariable marker_variable_{"TALVARO_UPDATE_DRIVER_MARKER", marker_.string()};
    application_update::testing::TestKeyPair key_;
    std::mutex mutex_;
    std::string package_;
    // Declared last and so destroyed first, while the key, the mutex and the package its handlers
    // use still exist.
    application_update::testing::LocalUpdateServer site_;
};

TEST_F(UpdateInstallationTest, TheBuildsInfoPlistNamesTheApplication)
{
    // The other tests rest on these values: the identifier and executable name are what a good
    // package repeats, and 0.1.0 is the version in the metadata route.
    EXPECT_EQ(application_update::plist_value(bundle_, "CFBundleIdentifier").value(), "com.talvaro");
    EXPECT_EQ(application_update::plist_value(bundle_, "CFBundleExecutable").value(), "talvaro");
    EXPECT_EQ(application_update::plist_value(bundle_, "CFBundleShortVersionString").value(), "0.1.0");
    EXPECT_EQ(application_update::bundle_executable(bundle_).value(), executable_);
}

TEST_F(UpdateInstallationTest, ARestartStartsTheNewBundleAndTheNextStartRemovesTheOldOne)
{
    // The new bundle's executable is the driver again, so the restarted process can write its own
    // marker line. Only the version in the Info.plist tells the two bundles apart.
    auto entries =
        bundle_entries(info_plist("com.talvaro", "talvaro", "0.2.0"), test_support::read_file(TALVARO_UPDATE_DRIVER));
    // A file at the top of the archive that is not a bundle must not count against the rule of one
    // app.
    entries.push_back(file_entry("README", "ignored beside the bundle"));
    serve(test_support::make_tar_gz(entries));

    const auto lines = run_update();

    const auto* restart = find(lines, "command", "restart_to_update");
    ASSERT_NE(restart, nullptr) << json(lines).dump();
    EXPECT_EQ((*restart)["value"],
              (json{{"status", "installing"}, {"update", {{"version", "0.2.0"}, {"releaseNotesUrl", nullptr}}}}));
    // The exit line comes last: after a successful installation the driver ends itself to make way
    // for the new process.
    EXPECT_EQ(lines.back(), (json{{"exit", 0}}));
    const auto* done = find(lines, "log", "update:install:done");
    ASSERT_NE(done, nullptr) << json(lines).dump();
    // The backup path has the form root/.talvaro-update-…/previous.app, so going up two levels
    // must give the folder that holds the bundle.
    const fs::path backup = (*done)["meta"]["backup"].get<std::string>();
    EXPECT_EQ(backup.filename(), "previous.app");
    EXPECT_EQ(backup.parent_path().parent_path(), root_.path());

    // The first start is the driver's own; the second is the new bundle's, started by the restart.
    ASSERT_TRUE(test_support::eventually([&] { return starts().size() == 2; }));
    // The new process runs on its own, and its line can appear after run_update has returned;
    // hence the wait above before indexing.
    const auto next = starts()[1];
    EXPECT_EQ(next["executable"], executable_.string());
    EXPECT_EQ(next["version"], "0.2.0");
    // Leading its own session detaches the new process from the one that started it. With just
    // descriptors 0, 1 and 2 open, it has inherited no socket or file from the old process.
    EXPECT_EQ(next["session_leader"], true);
    EXPECT_EQ(next["descriptors"], json::array({0, 1, 2}));
    // The second start lists the backup as kept and nothing as left. The empty folder check below
    // confirms that the whole working folder went, not just the bundle in it.
    EXPECT_EQ(next["kept"], json::array({backup.string()}));
    EXPECT_EQ(next["left"], json::array());
    EXPECT_TRUE(extraction_directories().empty());
    EXPECT_EQ(application_update::plist_value(bundle_, "CFBundleShortVersionString").value(), "0.2.0");
}

TEST_F(UpdateInstallationTest, EachFailedInstallationLeavesTheInstalledBundleAndLogsWhy)
{
    const auto good = info_plist("com.talvaro", "talvaro", "0.2.0");
    // Each variant starts from the good entries and changes one thing, so the expected error can
    // be traced to that change.
    auto two_apps = bundle_entries(good);
    two_apps.push_back(directory_entry("Other.app"));
    std::vector<TarEntry> nested;
    // Iterates by value because the path is rewritten: Talvaro.app becomes release/Talvaro.app,
    // which leaves no bundle at the top level.
    for (auto entry : bundle_entries(good)) {
        entry.path = "release/" + entry.path;
        nested.push_back(entry);
    }
    auto missing_executable = bundle_entries(good);
    missing_executable.pop_back();
    auto linked_executable = bundle_entries(good);
    // The target resolves from Contents/MacOS to Contents/Info.plist, which exists, so the link
    // does not dangle.
    linked_executable.back() = symlink_entry("Talvaro.app/Contents/MacOS/talvaro", "../Info.plist");
    std::vector<TarEntry> linked_bundle = {symlink_entry("Talvaro.app", "real")};
    for (auto entry : bundle_entries(good)) {
        // Replaces the first 11 characters, so Talvaro.app/Contents becomes real/Contents. The
        // archive then has one top-level name ending in .app, the link, which passes the count and
        // must be refused by the bundle check.
        entry.path.replace(0, std::string_view("Talvaro.app").size(), "real");
        linked_bundle.push_back(entry);
    }
    struct Case {
        std::string_view name;
        std::string package;
        std::string error;
    };
    // The error texts show which step stopped each package: unpacking, the count of apps, reading
    // the Info.plist, the identifier, the bundle check or the version. The version must equal the
    // offered 0.2.0, so 0.3.0 is refused just like 0.0.9.
    const Case cases[] = {
        {"not a gzip tar", "signed, but no archive", "update installation: \"tar\" failed"},
        {"no bundle at the top", test_support::make_tar_gz(nested),
         "update installation: archive must contain one app"},
        {"two bundles", test_support::make_tar_gz(two_apps), "update installation: archive must contain one app"},
        {"no Info.plist", test_support::make_tar_gz({directory_entry("Talvaro.app")}),
         "update installation: \"plutil\" failed"},
        {"another identifier", test_support::make_tar_gz(bundle_entries(info_plist("com.other", "talvaro", "0.2.0"))),
         "update installation: unexpected bundle identifier"},
        {"executable missing", test_support::make_tar_gz(missing_executable),
         "update installation: bundle check failed"},
        {"executable is a link", test_support::make_tar_gz(linked_executable),
         "update installation: bundle check failed"},
        {"executable name is a path",
         test_support::make_tar_gz(bundle_entries(info_plist("com.talvaro", "MacOS/../MacOS/talvaro", "0.2.0"))),
         "update installation: bundle check failed"},
        {"bundle is a link", test_support::make_tar_gz(linked_bundle), "update installation: bundle check failed"},
        {"bundle is not the offered version",
         test_support::make_tar_gz(bundle_entries(info_plist("com.talvaro", "talvaro", "0.3.0"))),
         "update installation: unexpected bundle version"},
        {"bundle is older than the running one",
         test_support::make_tar_gz(bundle_entries(info_plist("com.talvaro", "talvaro", "0.0.9"))),
         "update installation: unexpected bundle version"},
    };
    // Read once before the loop, so every case is compared with the original bytes and not with
    // what an earlier case left.
    const auto installed_executable = test_support::read_file(executable_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.package);
        // A package kept from the previous case would otherwise be restored, and this case's
        // package would never be downloaded. In the first case the folder does not exist, which
        // remove_all accepts.
        fs::remove_all(data_.path() / "updates");

        const auto lines = run_update();

        const auto* restart = find(lines, "command", "restart_to_update");
        ASSERT_NE(restart, nullptr) << json(lines).dump();
        // The answer carries just the error code; the detailed reason goes to the log, which is
        // checked next.
        EXPECT_EQ((*restart)["value"],
                  (json{{"status", "failed"},
                        {"error", {{"code", "installationFailed"}}},
                        {"update", {{"version", "0.2.0"}, {"releaseNotesUrl", nullptr}}}}));
        const auto* failed = find(lines, "log", "update:install:fail");
        ASSERT_NE(failed, nullptr) << json(lines).dump();
        EXPECT_EQ((*failed)["level"], "error");
        EXPECT_EQ((*failed)["meta"], (json{{"error", c.error}}));
        EXPECT_FALSE(lines.back().contains("exit"));
        EXPECT_EQ(application_update::plist_value(bundle_, "CFBundleShortVersionString").value(), "0.1.0");
        EXPECT_EQ(test_support::read_file(executable_), installed_executable);
        EXPECT_TRUE(extraction_directories().empty());
    }
    // Each of the 11 runs adds one start, since the marker file is not cleared between cases. A
    // higher count would mean that a failed installation had restarted something.
    EXPECT_EQ(starts().size(), std::size(cases));
}

TEST(ReplaceApp, FailsBeforeTouchingTheBundleWhereNoExtractionDirectoryCanBeMade)
{
    test_support::TempDir dir;
    // An ordinary file used as a parent folder makes the system report "Not a directory".
    test_support::write_file(dir.path() / "file", "");
    struct Case {
        std::string_view name;
        fs::path installed;
        std::string error;
    };
    std::vector<Case> cases = {
        {"no parent", "Talvaro.app", "update installation: no parent"},
        {"parent is a file", dir.path() / "file" / "Talvaro.app", "Not a directory (os error 20)"},
    };
    const auto read_only = dir.path() / "read-only";
    fs::create_directories(read_only / "Talvaro.app");
    // Without the write permission no entry can be created in the folder, though it can still be
    // listed and entered.
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser may write anywhere.
    if (::geteuid() != 0)
        cases.push_back({"parent not writable", read_only / "Talvaro.app", "Permission denied (os error 13)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The package file does not exist. An error about the parent folder therefore shows that
        // the working folder is made before the package is opened.
        const auto replaced = application_update::replace_app(dir.path() / "package", c.installed, {});
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error().display(), c.error);
    }
    EXPECT_TRUE(fs::is_directory(read_only / "Talvaro.app"));
    // Removing Talvaro.app from this folder needs write permission, so it is given back before the
    // temporary folder is cleaned up.
    fs::permissions(read_only, fs::perms::owner_all);
}

TEST(InstalledApp, IsTheNearestEnclosingFolderWithTheExtensionApp)
{
    struct Case {
        fs::path executable;
        std::optional<fs::path> bundle;
    };
    // The search starts at the path itself and goes up, so /opt/Talvaro.app is its own bundle and
    // Inner.app wins over Outer.app. The extension is compared by case, which rules out .App, and
    // a folder named just .app has no extension in std::filesystem.
    const Case cases[] = {
        {"/home/u/.local/opt/Talvaro.app/Contents/MacOS/talvaro", "/home/u/.local/opt/Talvaro.app"},
        {"/opt/Outer.app/Contents/Inner.app/Contents/MacOS/talvaro", "/opt/Outer.app/Contents/Inner.app"},
        {"/opt/Talvaro.app", "/opt/Talvaro.app"},
        {"/work/build/app/talvaro", std::nullopt},
        {"/opt/Talvaro.App/Contents/MacOS/talvaro", std::nullopt},
        {"/opt/.app/talvaro", std::nullopt},
        {"/usr/bin/talvaro", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(application_update::installed_app(c.executable), c.bundle) << c.executable;
}

TEST(RemoveKeptBackups, TakesLinksAwayWithoutFollowingThem)
{
    test_support::TempDir dir;
    const auto outside = dir.path() / "outside";
    fs::create_directories(outside / "keep");
    const auto parent = dir.path() / "opt";
    fs::create_directories(parent / "Talvaro.app");
    // The link has the prefix of a working folder and lies beside the bundle, so the cleanup picks
    // it up. It points at a folder that must survive.
    fs::create_directory_symlink(outside, parent / ".talvaro-update-link");
    logging::CapturingMainLog log;

    remove_kept_backups(parent / "Talvaro.app", log);

    // symlink_status looks at the link itself. A plain exists would follow it and also report
    // false for a link that is still there but has lost its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(parent / ".talvaro-update-link")));
    EXPECT_TRUE(fs::is_directory(outside / "keep"));
    EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace talvaro::commands
