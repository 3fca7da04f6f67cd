#include "application_update/service/kept_update.hpp"
#include "application_update/service/verification.hpp"
#include "application_update/testing/test_signing.hpp"
#include "core/task_runner.hpp"
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::application_update {
namespace {

using testing::base64;
using testing::SignatureOptions;
using testing::TestKeyPair;

constexpr std::string_view kArchive = "a gzip-compressed tar archive, or bytes standing in for one";

// Whether anything opened the file while the watch was held.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenWatch() { ::close(fd_); }
    bool opened() const
    {
        char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

class Verification : public ::testing::Test {
protected:
    Verification() : verifier_(SigningKeys{production_.public_key_text(), development_.public_key_text()})
    {
        test_support::write_file(archive_, kArchive);
    }

    bool verifies(std::string_view signature_text) const
    {
        return verifier_.verify_archive(archive_, signature_text).has_value();
    }

    TestKeyPair production_;
    TestKeyPair development_;
    SignatureVerifier verifier_;
    test_support::TempDir dir_{"talvaro-verification"};
    std::filesystem::path archive_ = dir_.path() / "update.app.tar.gz";
};

TEST_F(Verification, AcceptsAPrehashedSignatureByTheProductionKey)
{
    const auto signature = production_.signature_text(kArchive);
    EXPECT_TRUE(verifier_.verify_archive(archive_, signature).has_value());
    EXPECT_EQ(test_support::read_file(archive_), kArchive);
}

TEST_F(Verification, IgnoresWhiteSpaceAroundTheSignatureText)
{
    const auto signature = production_.signature_text(kArchive);
    const std::string cases[] = {
        signature + "\n",
        "  " + signature + "  ",
        "\t" + signature + "\r\n",
        "\u00a0" + signature + "\u3000",
        "\u2028" + signature + "\u2003",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(verifies(c));
    }
}

TEST_F(Verification, AcceptsASignatureFileWithCarriageReturns)
{
    auto file = production_.signature_file(kArchive);
    std::string crlf;
    for (const char c : file) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(verifies(base64(crlf)));
}

TEST_F(Verification, RefusesMalformedSignatureTexts)
{
    auto file = production_.signature_file(kArchive);
    // A file whose Base64 ends in padding, so that its padding can be taken away.
    SignatureOptions padded;
    while (base64(production_.signature_file(kArchive, padded)).back() != '=')
        padded.trusted_comment += "x";
    const auto padded_text = production_.signature_text(kArchive, padded);
    ASSERT_TRUE(verifies(padded_text));
    auto unpadded = padded_text;
    while (unpadded.back() == '=')
        unpadded.pop_back();
    // The character before the padding with its unused low bits set.
    auto stray_bits = padded_text;
    const auto last_data = stray_bits.find('=') - 1;
    stray_bits[last_data] = stray_bits[last_data] == 'A' ? 'B' : (stray_bits[last_data] == 'B' ? 'C' : 'B');

    const auto lines_without_last = file.substr(0, file.rfind('\n', file.size() - 2) + 1);
    const std::string cases[] = {
        "",
        unpadded,
        stray_bits,
        production_.signature_text(kArchive) + "!",
        "not base64 at all",
        base64("untrusted comment: \xff\xfe\n" + file.substr(file.find('\n') + 1)),
        base64(lines_without_last),
        base64("untrusted comment: x\nc2hvcnQ=\ntrusted comment: x\nc2hvcnQ=\n"),
        base64("signature without its comment prefix\n" + file.substr(file.find('\n') + 1)),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        const auto result = verifier_.verify_archive(archive_, c);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), UpdateErrorCode::VerificationFailed);
    }
}

TEST_F(Verification, RefusesAnotherKeysSignatureWithoutOpeningTheArchive)
{
    const TestKeyPair stranger;
    SignatureOptions foreign_id;
    foreign_id.key_id = stranger.key_id();
    const std::string cases[] = {
        stranger.signature_text(kArchive),
        development_.signature_text(kArchive),
        // Made with the production secret key but naming another key id.
        production_.signature_text(kArchive, foreign_id),
    };
    for (const auto& c : cases) {
        OpenWatch watch(archive_);
        EXPECT_FALSE(verifies(c));
        EXPECT_FALSE(watch.opened());
    }
}

TEST_F(Verification, RefusesALegacySignatureByTheProductionKeyWithoutOpeningTheArchive)
{
    SignatureOptions legacy;
    legacy.prehashed = false;
    const auto signature = production_.signature_text(kArchive, legacy);
    OpenWatch watch(archive_);
    EXPECT_FALSE(verifies(signature));
    EXPECT_FALSE(watch.opened());
}

TEST_F(Verification, OpensTheArchiveOnlyOnceKeyAndKindAgree)
{
    OpenWatch watch(archive_);
    EXPECT_TRUE(verifies(production_.signature_text(kArchive)));
    EXPECT_TRUE(watch.opened());
}

TEST_F(Verification, RefusesAChangedArchive)
{
    const auto signature = production_.signature_text(kArchive);
    auto changed = std::string(kArchive);
    changed[5] ^= 0x01;
    test_support::write_file(archive_, changed);
    EXPECT_FALSE(verifies(signature));
    test_support::write_file(archive_, std::string(kArchive) + "x");
    EXPECT_FALSE(verifies(signature));
}

TEST_F(Verification, RefusesAChangedTrustedComment)
{
    auto file = production_.signature_file(kArchive);
    const auto at = file.find("\ntrusted comment: ") + std::string_view("\ntrusted comment: ").size();
    auto one_char = file;
    one_char[at] = one_char[at] == 't' ? 'T' : 't';
    EXPECT_FALSE(verifies(base64(one_char)));
    auto longer = file;
    longer.insert(at, "x");
    EXPECT_FALSE(verifies(base64(longer)));
    ASSERT_TRUE(verifies(base64(file)));
}

TEST_F(Verification, RefusesAGlobalSignatureOfAnotherKey)
{
    const auto mine = production_.signature_file(kArchive);
    const auto theirs = development_.signature_file(kArchive);
    const auto last_line = [](const std::string& file) {
        const auto start = file.rfind('\n', file.size() - 2) + 1;
        return file.substr(start);
    };
    const auto mixed = mine.substr(0, mine.size() - last_line(mine).size()) + last_line(theirs);
    EXPECT_FALSE(verifies(base64(mixed)));
}

TEST_F(Verification, RefusesAMissingArchive)
{
    const auto signature = production_.signature_text(kArchive);
    std::filesystem::remove(archive_);
    EXPECT_FALSE(verifies(signature));
}

TEST_F(Verification, AcceptsEmptyArchivesAndArchivesOfWholeReadPieces)
{
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{65536}, std::size_t{2 * 65536}, std::size_t{3 * 65536 + 17}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + 3);
        test_support::write_file(archive_, content);
        EXPECT_TRUE(verifies(production_.signature_text(content)));
    }
}

TEST_F(Verification, FailsEveryVerificationWithTheDevelopmentMaterialInTheProductionSlot)
{
    const SignatureVerifier misconfigured(
        SigningKeys{production_.public_key_text(), production_.public_key_text_with_key_id({0, 0, 0, 0, 0, 0, 0, 1})});
    const auto result = misconfigured.verify_archive(archive_, production_.signature_text(kArchive));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateErrorCode::VerificationFailed);
}

TEST_F(Verification, TrustsOnlyTheBuiltInKeysByDefault)
{
    const SignatureVerifier built_in;
    EXPECT_EQ(built_in.keys().production, kProductionKey);
    EXPECT_EQ(built_in.keys().development, kDevelopmentKey);
    EXPECT_FALSE(built_in.verify_archive(archive_, production_.signature_text(kArchive)).has_value());
}

TEST_F(Verification, VerifiesAPackageOnTheBlockingPool)
{
    auto pool = std::make_shared<core::TaskRunner>();
    EXPECT_TRUE(verifier_.verify_package(pool, archive_, production_.signature_text(kArchive)).has_value());
    EXPECT_EQ(verifier_.verify_package(pool, archive_, development_.signature_text(kArchive)).error(),
              UpdateErrorCode::VerificationFailed);
}

TEST_F(Verification, APackageVerificationThatCannotRunFails)
{
    const auto signature = production_.signature_text(kArchive);
    std::weak_ptr<core::TaskRunner> gone;
    {
        auto pool = std::make_shared<core::TaskRunner>();
        gone = pool;
    }
    EXPECT_EQ(verifier_.verify_package(gone, archive_, signature).error(), UpdateErrorCode::VerificationFailed);
    auto stopped = std::make_shared<core::TaskRunner>();
    stopped->shutdown();
    EXPECT_EQ(verifier_.verify_package(stopped, archive_, signature).error(), UpdateErrorCode::VerificationFailed);
}

class VerifiedCopy : public Verification {
protected:
    VerifiedCopy() { std::filesystem::create_directory(temporary_); }

    std::size_t temporary_entries() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temporary_), {}));
    }

    std::shared_ptr<core::TaskRunner> pool_ = std::make_shared<core::TaskRunner>();
    std::filesystem::path temporary_ = dir_.path() / "tmp";
    test_support::ScopedEnvironmentVariable tmpdir_{"TMPDIR", temporary_.string()};
};

TEST_F(VerifiedCopy, HoldsAPrivateCopyThatOutlivesTheKeptArchive)
{
    auto copy = verifier_.verified_copy(pool_, archive_, production_.signature_text(kArchive));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->path().parent_path(), temporary_);
    EXPECT_EQ(test_support::file_mode(copy->path()), 0700u);
    EXPECT_EQ(copy->package_path().filename(), "package");
    test_support::write_file(archive_, "replaced");
    EXPECT_EQ(test_support::read_file(copy->package_path()), kArchive);
    std::filesystem::remove(archive_);
    EXPECT_EQ(test_support::read_file(copy->package_path()), kArchive);
    const auto directory = copy->path();
    copy.reset();
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_F(VerifiedCopy, LeavesNothingBehindWhenTheCopyFailsItsVerification)
{
    EXPECT_FALSE(verifier_.verified_copy(pool_, archive_, development_.signature_text(kArchive)).has_value());
    EXPECT_FALSE(
        verifier_.verified_copy(pool_, dir_.path() / "missing", production_.signature_text(kArchive)).has_value());
    EXPECT_EQ(temporary_entries(), 0u);
    EXPECT_EQ(test_support::read_file(archive_), kArchive);
}

TEST_F(VerifiedCopy, CopyToTempMakesAPrivateDirectoryWithThePackage)
{
    auto copy = copy_to_temp(archive_);
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    EXPECT_EQ(test_support::file_mode(copy->path()), 0700u);
    EXPECT_EQ(test_support::read_file(copy->package_path()), kArchive);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(copy->path()), {}), 1);

    const auto missing = copy_to_temp(dir_.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().error_number, ENOENT);
    EXPECT_EQ(temporary_entries(), 1u);
}

TEST_F(VerifiedCopy, CopyToTempReportsATemporaryDirectoryThatCannotTakeIt)
{
    test_support::ScopedEnvironmentVariable elsewhere("TMPDIR", (dir_.path() / "no-such-dir").string());
    const auto copy = copy_to_temp(archive_);
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error().operation, "mkdtemp");
}

}  // namespace
}  // namespace talvaro::application_update
