/*
 * Checks how KeptUpdate stores a downloaded package and a JSON record about it in one directory,
 * and when it gives them back to a later process. Each test saves through the class or writes the
 * record by hand, then looks at the returned value and at what is left on disk. A record that is
 * unreadable or no longer applies makes a read remove the whole directory. Reading judges the
 * record only; whether the archive fits its signature is left to SignatureVerifier, which some
 * tests run as the next step.
 */
#include "application_update/service/kept_update.hpp"
#include "application_update/service/verification.hpp"
#include "application_update/testing/test_signing.hpp"
#include "core/task_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

using testing::TestKeyPair;

// The version taken as installed. The kept 0.2.0 counts as newer, so it is offered.
constexpr std::string_view kRunning = "0.1.0";
constexpr std::string_view kPackage = "the bytes of a verified update package";

// Provides a signed package and a directory path that does not exist yet. Nothing is kept until a
// test saves or writes a record.
class KeptUpdateFiles : public ::testing::Test {
protected:
    KeptUpdateFiles()
    {
        test_support::write_file(source_, kPackage);
        information_ = UpdateInformation{"0.2.0", "https://updates.test/0.2.0.tar.gz",
                                         production_.signature_text(kPackage), std::nullopt};
    }

    // Writes update.json without an archive, which lets a test choose the text of the record
    // freely.
    void write_record(std::string_view record) const
    {
        std::filesystem::create_directories(directory_);
        test_support::write_file(directory_ / "update.json", record);
    }

    // A well-formed record in which only edition and version vary. URL and signature are
    // placeholders, which is enough because a read does not verify them.
    std::string record(std::string_view edition, std::string_view version) const
    {
        return R"({"edition":")" + std::string(edition) + R"(","information":{"version":")" + std::string(version) +
            R"(","url":"u","signature":"s","release_notes_url":null}})";
    }

    TestKeyPair production_;
    // A second key pair, used for the verifier's other key and for a signature that differs over
    // the same bytes.
    TestKeyPair development_;
    // Must be declared before source_ and directory_, whose initial values are built from its
    // path.
    test_support::TempDir dir_{"talvaro-kept-update"};
    std::filesystem::path source_ = dir_.path() / "package";
    // Two levels below the temporary directory, so a save has to create the parent as well.
    std::filesystem::path directory_ = dir_.path() / "data" / "updates";
    UpdateInformation information_;
};

TEST_F(KeptUpdateFiles, SavesTheArchiveAndACompactRecord)
{
    KeptUpdate(directory_).save(source_, "free", information_);
    EXPECT_EQ(test_support::read_file(directory_ / "update.app.tar.gz"), kPackage);
    // Compares the text and not the parsed JSON, so the order of the members, the missing
    // whitespace and the explicit null are all fixed.
    EXPECT_EQ(
        test_support::read_file(directory_ / "update.json"),
        R"({"edition":"free","information":{"version":"0.2.0","url":"https://updates.test/0.2.0.tar.gz","signature":")" +
            information_.signature + R"(","release_notes_url":null}})");
}

TEST_F(KeptUpdateFiles, SurvivesARestartAndVerifiesAsAPrivateCopy)
{
    information_.release_notes_url = "https://updates.test/notes";
    KeptUpdate(directory_).save(source_, "free", information_);
    // With the source gone, the kept archive has to be a copy of its own.
    std::filesystem::remove(source_);

    // The next process: a new KeptUpdate on the same directory, a new verifier and pool.
    const KeptUpdate after_restart(directory_);
    const auto kept = after_restart.read("free", kRunning);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->information, information_);
    EXPECT_EQ(kept->archive_path, directory_ / "update.app.tar.gz");

    auto pool = std::make_shared<core::TaskRunner>();
    const SignatureVerifier verifier(SigningKeys{production_.public_key_text(), development_.public_key_text()});
    auto copy = verifier.verified_copy(pool, kept->archive_path, kept->information.signature);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(test_support::read_file(copy->package_path()), kPackage);
    // Verification works on a copy and leaves the kept archive in place for another attempt.
    EXPECT_TRUE(std::filesystem::exists(directory_ / "update.app.tar.gz"));
}

// Shows the state after an interrupted save: a new archive beside the record of the old one. The
// read succeeds because the record is in order, and the mismatch comes to light when the old
// signature is checked against the new bytes. The caller then discards the directory.
TEST_F(KeptUpdateFiles, AnArchiveReplacedBehindAnOldRecordPassesReadButFailsItsVerification)
{
    const KeptUpdate kept_update(directory_);
    kept_update.save(source_, "free", information_);
    test_support::write_file(directory_ / "update.app.tar.gz", "a newer archive whose record was never written");

    const auto kept = kept_update.read("free", kRunning);
    ASSERT_TRUE(kept.has_value());
    auto pool = std::make_shared<core::TaskRunner>();
    const SignatureVerifier verifier(SigningKeys{production_.public_key_text(), development_.public_key_text()});
    EXPECT_FALSE(verifier.verified_copy(pool, kept->archive_path, kept->information.signature).has_value());
    kept_update.discard();
    EXPECT_FALSE(std::filesystem::exists(directory_));
}

TEST_F(KeptUpdateFiles, ReadWithoutADirectoryLeavesNothingBehind)
{
    EXPECT_FALSE(KeptUpdate(directory_).read("free", kRunning).has_value());
    EXPECT_FALSE(std::filesystem::exists(directory_));
    // Looking for an update must not create even the parent directory.
    EXPECT_FALSE(std::filesystem::exists(directory_.parent_path()));
}

struct FaultCase {
    std::string_view name;
    std::optional<std::string> record;  // none: no "update.json"
    std::string_view running = kRunning;
};

// Puts a valid archive beside each record, so the fault lies in the record alone. Each read
// removes the directory, which gives the next case a clean start.
TEST_F(KeptUpdateFiles, ReadRemovesTheDirectoryOnEveryFault)
{
    // A repeated member is a fault even when both values agree, and the edition must match in case
    // too. The kept version has to be strictly newer: 0.1.0 against 0.1.0 is stale, and so is
    // 0.1.0 against 0.1.0+build.1.
    const FaultCase cases[] = {
        {"no record", std::nullopt},
        {"not JSON", std::string("{\"edition\":")},
        {"not an object", std::string("[]")},
        {"no edition", std::string(R"({"information":{"version":"0.2.0","url":"u","signature":"s"}})")},
        {"no information", std::string(R"({"edition":"free"})")},
        {"edition twice",
         std::string(
             R"({"edition":"free","edition":"free","information":{"version":"0.2.0","url":"u","signature":"s"}})")},
        {"version twice",
         std::string(
             R"({"edition":"free","information":{"version":"0.2.0","version":"0.2.0","url":"u","signature":"s"}})")},
        {"no signature", std::string(R"({"edition":"free","information":{"version":"0.2.0","url":"u"}})")},
        {"edition in other case", record("Free", "0.2.0")},
        {"other edition", record("pro", "0.2.0")},
        {"same version", record("free", "0.1.0")},
        {"older version", record("free", "0.0.9")},
        {"newer only by build metadata of the running version", record("free", "0.1.0"), "0.1.0+build.1"},
        {"not a version", record("free", "latest")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(directory_);
        test_support::write_file(directory_ / "update.app.tar.gz", kPackage);
        if (c.record)
            write_record(*c.record);
        EXPECT_FALSE(KeptUpdate(directory_).read("free", c.running).has_value());
        EXPECT_FALSE(std::filesystem::exists(directory_));
    }
}

struct CountsCase {
    std::string_view kept;
    std::string_view running;
};

// No archive is written here, so a successful read says nothing about the archive being present.
TEST_F(KeptUpdateFiles, ReadReturnsAKeptVersionNewerThanTheRunningOne)
{
    // Build metadata takes part in the comparison, although Semantic Versioning leaves it out of
    // precedence: build.2 is newer than build.1. A running version that cannot be parsed does not
    // hold back a valid kept one, whereas an unreadable kept version is a fault.
    const CountsCase cases[] = {
        {"0.2.0", "0.1.0"},
        {"0.1.1-beta.1", "0.1.0"},
        {"0.1.0+build.2", "0.1.0+build.1"},
        {"0.1.0", "not a version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " against " + std::string(c.running));
        write_record(record("free", c.kept));
        const auto kept = KeptUpdate(directory_).read("free", c.running);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->information.version, c.kept);
        EXPECT_TRUE(std::filesystem::exists(directory_ / "update.json"));
    }
}

// The members come in another order, and release_notes_url is missing, which reads the same as
// null. The member x repeated inside the unknown "other" is no fault, unlike a repeated edition or
// version.
TEST_F(KeptUpdateFiles, ARecordWithoutReleaseNotesReadsAsNull)
{
    write_record(
        R"({"information":{"signature":"s","url":"u","version":"0.2.0"},"edition":"free","other":{"x":1,"x":2}})");
    const auto kept = KeptUpdate(directory_).read("free", kRunning);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->information, (UpdateInformation{"0.2.0", "u", "s", std::nullopt}));
}

// A fresh offer may name another mirror or other notes and still mean the same package, so the
// archive need not be downloaded again. A different version or signature means another package.
TEST_F(KeptUpdateFiles, MatchingArchiveComparesVersionAndSignatureOnly)
{
    const KeptUpdate kept_update(directory_);
    kept_update.save(source_, "free", information_);

    auto same = information_;
    same.url = "https://mirror.test/other.tar.gz";
    same.release_notes_url = "https://updates.test/notes";
    EXPECT_EQ(kept_update.matching_archive("free", kRunning, same), directory_ / "update.app.tar.gz");

    auto other_signature = information_;
    // Signed over the same bytes with the other key, so only the signature text differs.
    other_signature.signature = development_.signature_text(kPackage);
    EXPECT_FALSE(kept_update.matching_archive("free", kRunning, other_signature).has_value());
    auto other_version = information_;
    other_version.version = "0.3.0";
    EXPECT_FALSE(kept_update.matching_archive("free", kRunning, other_version).has_value());
    // A mismatch leaves the directory for the caller to discard.
    EXPECT_TRUE(std::filesystem::exists(directory_ / "update.json"));

    // Here the kept version equals the running one. That makes the record itself stale, and the
    // directory is removed as in a read. It comes last because nothing is left afterwards.
    EXPECT_FALSE(kept_update.matching_archive("free", "0.2.0", information_).has_value());
    EXPECT_FALSE(std::filesystem::exists(directory_));
}

TEST_F(KeptUpdateFiles, ASaveWhoseCopyFailsLeavesNoDirectory)
{
    // The source does not exist, so the copy fails. The save returns without an exception and
    // leaves nothing half written.
    KeptUpdate(directory_).save(dir_.path() / "missing", "free", information_);
    EXPECT_FALSE(std::filesystem::exists(directory_));

    // An earlier kept update goes too: its record would no longer describe the archive.
    const KeptUpdate kept_update(directory_);
    kept_update.save(source_, "free", information_);
    kept_update.save(dir_.path() / "missing", "free", information_);
    EXPECT_FALSE(std::filesystem::exists(directory_));
}

TEST_F(KeptUpdateFiles, ASaveReplacesAnEarlierKeptUpdate)
{
    const KeptUpdate kept_update(directory_);
    kept_update.save(source_, "free", information_);
    test_support::write_file(source_, "a later package");
    auto later = information_;
    // Only the version changes. The signature still belongs to the first package, which neither
    // save nor read objects to.
    later.version = "0.3.0";
    kept_update.save(source_, "free", later);
    EXPECT_EQ(test_support::read_file(directory_ / "update.app.tar.gz"), "a later package");
    EXPECT_EQ(kept_update.read("free", kRunning)->information, later);
}

TEST_F(KeptUpdateFiles, DiscardRemovesEverythingAndIgnoresAMissingDirectory)
{
    const KeptUpdate kept_update(directory_);
    kept_update.save(source_, "free", information_);
    kept_update.discard();
    EXPECT_FALSE(std::filesystem::exists(directory_));
    // The second call finds no directory and must return normally, so a caller can discard without
    // checking first.
    kept_update.discard();
    EXPECT_FALSE(std::filesystem::exists(directory_));
}

}  // namespace
}  // namespace talvaro::application_update
