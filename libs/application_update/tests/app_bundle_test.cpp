// The swap of the installed bundle for the package's, and its undoing when a move fails: real
// archives and folders, with the moves made by the real rename except those a case makes fail.

#include "application_update/app_bundle.hpp"
#include "core/os_error.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::application_update {
namespace {

namespace fs = std::filesystem;
using test_support::directory_entry;
using test_support::file_entry;

// The version is the one part that varies, and the tests tell the old bundle from the new one by
// it. The identifier must agree with the one in expected_.
std::string info_plist(std::string_view version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>talvaro</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.talvaro</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
        std::string(version) + "</string>\n</dict>\n</plist>\n";
}

// "Talvaro.app" of this version, as a package holds it.
std::vector<test_support::TarEntry> bundle_entries(std::string_view version)
{
    return {directory_entry("Talvaro.app"), directory_entry("Talvaro.app/Contents"),
            directory_entry("Talvaro.app/Contents/MacOS"),
            file_entry("Talvaro.app/Contents/Info.plist", info_plist(version)),
            file_entry("Talvaro.app/Contents/MacOS/talvaro", "#!/bin/sh\n", 0755)};
}

// The real rename, except that the moves numbered in `failing` (1: the installed bundle to the
// backup, 2: the new bundle in, 3: the backup back) fail as a move across file systems does.
struct Moves {
    std::set<std::size_t> failing;
    // Holds attempted moves, including those made to fail, in the order of the calls.
    std::vector<std::pair<fs::path, fs::path>> made;

    // The returned call refers to this object, which must stay in place until replace_app has
    // returned.
    RenameCall call()
    {
        return [this](const fs::path& from, const fs::path& to) -> core::Result<void, InstallationError> {
            // Recorded before the check, so the size is the number of the current move, counted
            // from 1. With {2, 3} the first call renames for real, and the second and third return
            // the error without touching the disk.
            made.emplace_back(from, to);
            if (failing.contains(made.size()))
                return std::unexpected(InstallationError{core::os_error_text(EXDEV)});
            return rename_path(from, to);
        };
    }
};

// Starts each test with bundle 0.1.0 installed and a package holding 0.2.0, in a temporary
// directory of its own.
class BundleSwap : public ::testing::Test {
protected:
    BundleSwap()
    {
        test_support::write_file(archive_, test_support::make_tar_gz(bundle_entries("0.2.0")));
        fs::create_directories(installed_ / "Contents" / "MacOS");
        test_support::write_file(installed_ / "Contents" / "Info.plist", info_plist("0.1.0"));
        test_support::write_file(installed_ / "Contents" / "MacOS" / "talvaro", "#!/bin/sh\n");
        fs::permissions(installed_ / "Contents" / "MacOS" / "talvaro", fs::perms::owner_all);
    }

    // The version of the bundle at `bundle`; none when no bundle is there.
    static std::optional<std::string> version_at(const fs::path& bundle)
    {
        // Drops the reason for a failed lookup, so a missing bundle compares equal to
        // std::nullopt.
        auto version = plist_value(bundle, "CFBundleShortVersionString");
        return version ? std::optional(*version) : std::nullopt;
    }

    // Searches the folder of the installed bundle by prefix, as the tests do not know the full
    // name beforehand. The result shows both what was left behind and where the backup lies.
    std::vector<fs::path> extraction_directories() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(parent_))
            if (entry.path().filename().string().starts_with(kExtractionDirectoryPrefix))
                found.push_back(entry.path());
        return found;
    }

    test_support::TempDir dir_{"bundle-swap"};
    // The paths are built from one another in order of declaration: dir_, then parent_, then
    // installed_. Reordering them would use a path before it exists.
    const fs::path archive_ = dir_.path() / "package";
    const fs::path parent_ = dir_.path() / "opt";
    const fs::path installed_ = parent_ / "Talvaro.app";
    const BundleExpectation expected_{"com.talvaro", "0.2.0", "0.1.0"};
};

// Runs the swap with chosen moves failing and checks the error, the number of moves and where each
// version ended up. The cases share one fixture, so each puts the old bundle back at its end.
TEST_F(BundleSwap, AFailedMoveLeavesTheOldBundleInPlaceOrKeptAtTheBackup)
{
    const std::string cross_device = core::os_error_text(EXDEV);
    struct Case {
        std::string_view name;
        bool installed;  // false: no bundle at the installed path to begin with
        std::set<std::size_t> failing;
        // Attempts count even when they fail: if move 2 fails, the move back is the third.
        std::size_t moves;
        std::string error;  // "<backup>" stands for the backup path
        std::optional<std::string> version_installed;  // the bundle at the installed path afterwards
        bool kept;  // the extraction directory stays, holding both bundles
    };
    // The first case makes no move fail on purpose: the real rename finds no bundle and gives
    // ENOENT. Failing move 2 alone ends with 0.1.0 in place again; failing 2 and 3 leaves nothing
    // at the installed path.
    const Case cases[] = {
        {"no bundle to back up", false, {}, 1, core::os_error_text(ENOENT), std::nullopt, false},
        {"the backup cannot be made", true, {1}, 1, cross_device, "0.1.0", false},
        {"the move in fails and the old bundle is moved back", true, {2}, 3, cross_device, "0.1.0", false},
        {"the move in and the move back fail",
         true,
         {2, 3},
         3,
         "update installation: " + cross_device + "; the previous app is kept at <backup>",
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set aside outside parent_, so the installed path is truly empty and the bundle can be
        // put back after the case.
        if (!c.installed)
            fs::rename(installed_, dir_.path() / "elsewhere.app");
        Moves moves{c.failing, {}};

        const auto replaced = replace_app(archive_, installed_, expected_, moves.call());

        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(moves.made.size(), c.moves);
        const auto left = extraction_directories();
        // Must stop the test on a mismatch, because left.front() below needs an entry.
        ASSERT_EQ(left.size(), c.kept ? 1U : 0U);
        std::string error = c.error;
        if (c.kept) {
            const auto backup = left.front() / kBackupName;
            // The backup's path is known only after the run, so the placeholder in the expected
            // text is filled in here.
            error.replace(error.find("<backup>"), std::string_view("<backup>").size(), backup.string());
            EXPECT_EQ(version_at(backup), "0.1.0");
            // The new bundle was never moved in, so it still lies where it was unpacked.
            EXPECT_EQ(version_at(left.front() / "Talvaro.app"), "0.2.0");
            ASSERT_EQ(moves.made.front(), std::pair(installed_, backup));
        }
        EXPECT_EQ(replaced.error().display(), error);
        EXPECT_EQ(version_at(installed_), c.version_installed);

        // The next case starts from the old bundle in place again.
        for (const auto& directory : left) {
            // `left` has an entry only in the stranded case. The backup has to be moved out before
            // its directory is deleted, or the old bundle would be lost to the next case.
            fs::rename(directory / kBackupName, installed_);
            fs::remove_all(directory);
        }
        if (!c.installed)
            fs::rename(dir_.path() / "elsewhere.app", installed_);
        // An ASSERT, since a case that began from another state would give misleading results.
        ASSERT_EQ(version_at(installed_), "0.1.0");
    }
}

// Looks at the structure of the error rather than its text: a swap that was undone reports the
// system error itself, while a stranded one wraps the failed move as its cause.
TEST_F(BundleSwap, AFailedSwapNamesItsKindAndAStrandedOneKeepsTheFailedMove)
{
    struct Case {
        std::string_view name;
        std::set<std::size_t> failing;
        InstallationError::Kind kind;
        bool keeps_move;  // the failed move in is kept as the cause
    };
    const Case cases[] = {
        {"the backup cannot be made", {1}, InstallationError::Kind::System, false},
        {"the move in fails and the old bundle is moved back", {2}, InstallationError::Kind::System, false},
        {"the move in and the move back fail", {2, 3}, InstallationError::Kind::Stranded, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Moves moves{c.failing, {}};

        const auto replaced = replace_app(archive_, installed_, expected_, moves.call());

        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error().kind, c.kind);
        // Stops the test on a mismatch, as the cause is dereferenced below.
        ASSERT_EQ(replaced.error().cause != nullptr, c.keeps_move);
        if (c.keeps_move) {
            EXPECT_EQ(replaced.error().cause->kind, InstallationError::Kind::System);
            // The cause carries the bare system text, without the "update installation" wording of
            // the stranded error around it.
            EXPECT_EQ(replaced.error().cause->display(), core::os_error_text(EXDEV));
        }
        // Does nothing after the first two cases, which leave no extraction directory.
        for (const auto& directory : extraction_directories()) {
            fs::rename(directory / kBackupName, installed_);
            fs::remove_all(directory);
        }
        ASSERT_EQ(version_at(installed_), "0.1.0");
    }
    // A package that is not one bundle is refused before anything moves.
    test_support::write_file(archive_, test_support::make_tar_gz({directory_entry("Other")}));
    Moves moves{{}, {}};
    const auto refused = replace_app(archive_, installed_, expected_, moves.call());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, InstallationError::Kind::Refused);
    EXPECT_EQ(refused.error().cause, nullptr);
    // No move was even attempted, so the installed bundle was not touched on the way to the
    // refusal.
    EXPECT_TRUE(moves.made.empty());
}

TEST_F(BundleSwap, MovesTheOldBundleToTheBackupAndTheNewOneIn)
{
    // With no failing numbers, the moves are all real renames.
    Moves moves;

    const auto backup = replace_app(archive_, installed_, expected_, moves.call());

    ASSERT_TRUE(backup.has_value()) << backup.error().display();
    const auto left = extraction_directories();
    // The directory outlives a successful swap because it holds the backup whose path is returned.
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(*backup, left.front() / kBackupName);
    // The order matters as well as the paths: the old bundle has to leave the installed path
    // before the new one takes it.
    EXPECT_EQ(moves.made,
              (std::vector<std::pair<fs::path, fs::path>>{{installed_, *backup},
                                                          {left.front() / "Talvaro.app", installed_}}));
    EXPECT_EQ(version_at(installed_), "0.2.0");
    EXPECT_EQ(version_at(*backup), "0.1.0");
}

}  // namespace
}  // namespace talvaro::application_update
