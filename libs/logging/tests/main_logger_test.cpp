/*
 * Checks the main log at three levels, from one formatted line up to the whole process. The first
 * group compares the text format_line returns byte for byte. The second opens a ConfiguredLogger
 * on a temporary directory through a fixture, logs to it, and then reads main.log, main.log.1 and
 * the captured echo. The third installs the process-wide logger in a child process and judges it
 * by exit status, standard error and the files left behind. The rotation cases depend on exact
 * line lengths, which are measured with format_line itself or follow from long messages and a
 * small cap.
 */
#include "core/panic.hpp"
#include "core/result.hpp"
#include "logging/detail/main_log_line.hpp"
#include "logging/main_logger.hpp"
#include "support/stalled_write.hpp"
#include "test_support.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace talvaro::logging {
namespace {

using core::PanicInfo;
using core::set_panic_hook;
using nlohmann::json;
using test::file_mode;
using test::read_file;
using test::run_in_child;
using test::split_lines;
using test::TempDir;
using test::write_file;

// Has thirteen digits, as current wall-clock milliseconds do, so a line formatted with it is as
// long as one stamped by a live logger. message_for_line_length relies on that.
constexpr std::uint64_t kStamp = 1'700'000'000'123;

// ---- Line format ---------------------------------------------------------------------------

TEST(MainLogLine, WritesFourMembersInOrderAndEmptyMetaAsEmptyObject)
{
    // The raw literal would keep a backslash and an n as two characters, so the closing line break
    // comes from an ordinary literal joined to it.
    const std::string expected = R"({"level":"info","message":"hello","meta":{},"timestampMs":1700000000123})"
                                 "\n";
    EXPECT_EQ(format_line(LogLevel::Info, "hello", json::object(), kStamp), expected);
    // A default-constructed json is null rather than an object, yet meta must still come out as
    // {}.
    EXPECT_EQ(format_line(LogLevel::Info, "hello", json(), kStamp), expected);
}

TEST(MainLogLine, WritesEachLevelAsItsWord)
{
    struct Case {
        LogLevel level;
        std::string_view word;
    };
    constexpr Case kCases[] = {
        {LogLevel::Debug, "debug"}, {LogLevel::Info, "info"}, {LogLevel::Warn, "warn"}, {LogLevel::Error, "error"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.word);
        // A timestamp of 0 is written as the single digit 0, without padding.
        EXPECT_EQ(format_line(c.level, "m", json::object(), 0),
                  R"({"level":")" + std::string(c.word) +
                      R"(","message":"m","meta":{},"timestampMs":0})"
                      "\n");
    }
}

TEST(MainLogLine, SortsMetaKeysBytewiseAtEveryDepth)
{
    // Bytewise order puts B (0x42) before _ (0x5f), a (0x61), b (0x62) and é (0xc3 0xa9), so
    // capitals come before small letters and non-ASCII keys last. The objects inside the array are
    // sorted too, while array elements keep their places.
    const auto meta = json::parse(R"({"b":1,"\u00e9":0,"B":2,"a":{"z":[{"y":1,"x":2}],"A":true},"_":null})");
    EXPECT_EQ(
        format_line(LogLevel::Debug, "m", meta, kStamp),
        R"({"level":"debug","message":"m","meta":{"B":2,"_":null,"a":{"A":true,"z":[{"x":2,"y":1}]},"b":1,"é":0},"timestampMs":1700000000123})"
        "\n");
}

TEST(MainLogLine, EscapesOnlyQuoteBackslashAndControlCharacters)
{
    struct Case {
        std::string message;
        std::string written;
    };
    // The explicit length 3 keeps the leading NUL byte, at which a string built from the bare
    // literal would end. The solidus, DEL and multi-byte UTF-8 rows must pass through unescaped,
    // so their expected text repeats the same bytes between quotes.
    const Case kCases[] = {
        {"two\nlines", R"("two\nlines")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"solidus / del \x7f", "\"solidus / del \x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        const std::string line = format_line(LogLevel::Info, c.message, json::object(), 1);
        EXPECT_EQ(line,
                  R"({"level":"info","message":)" + c.written +
                      R"(,"meta":{},"timestampMs":1})"
                      "\n");
        // An escaped break is a backslash and an n, so the one real line break has to be the last
        // byte. Splitting the file into records at line breaks depends on this.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

TEST(MainLogLine, EscapesTextInsideMetaTheSameWay)
{
    const json meta = {{"error", "bad\r\n\"x\"\x02"}};
    EXPECT_EQ(format_line(LogLevel::Warn, "m", meta, 1),
              R"({"level":"warn","message":"m","meta":{"error":"bad\r\n\"x\"\u0002"},"timestampMs":1})"
              "\n");
}

TEST(MainLogLine, WritesNumbersInShortestFormWithFractionForWholeDoubles)
{
    struct Case {
        json value;
        std::string_view written;
    };
    // Whole doubles keep ".0" so that they stay distinct from integers such as -42. JSON has no
    // NaN or infinity, so both become null. The largest unsigned 64-bit value must keep all its
    // digits, which a detour through double would lose.
    const Case kCases[] = {
        {12.0, "12.0"},
        {15.0, "15.0"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {1e300, "1e+300"},
        {1.5e-10, "1.5e-10"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-42, "-42"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(format_line(LogLevel::Info, "m", json{{"n", c.value}}, 1),
                  R"({"level":"info","message":"m","meta":{"n":)" + std::string(c.written) +
                      R"(},"timestampMs":1})"
                      "\n");
    }
}

TEST(MainLogLine, ReplacesInvalidUtf8InsteadOfFailing)
{
    // Byte 0xff can't occur in UTF-8, and 0xc3 starts a two-byte sequence that ends too soon here.
    // Each becomes the three bytes ef bf bd, the replacement character U+FFFD, and the rest of the
    // line is kept.
    EXPECT_EQ(format_line(LogLevel::Info, "bad \xff byte", json{{"k", "\xc3"}}, 1),
              "{\"level\":\"info\",\"message\":\"bad \xef\xbf\xbd byte\",\"meta\":{\"k\":\"\xef\xbf\xbd\"},"
              "\"timestampMs\":1}\n");
}

// ---- The writer ----------------------------------------------------------------------------

class ConfiguredLoggerTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process and masks the modes of newly created files, so it is
    // fixed at 022 for the mode checks and put back afterwards.
    void SetUp() override { previous_umask_ = ::umask(022); }
    void TearDown() override { ::umask(previous_umask_); }

    // Opens a logger on the fixture's directory with its echo captured in memory. A failed opening
    // marks the test as failed with the error's text and gives back null.
    std::unique_ptr<ConfiguredLogger> open(bool verbose = false, std::uint64_t cap = kMainLogSizeCap)
    {
        MainLoggerSettings settings;
        settings.size_cap = cap;
        // The callback holds a pointer to the fixture, so the logger must end before the fixture
        // does. Tests keep it in a local variable, which ends with the test body.
        settings.echo = [this](std::string_view line) {
            std::lock_guard lock(echo_mutex_);
            echoed_.emplace_back(line);
        };
        auto logger = ConfiguredLogger::open(dir_.path(), verbose, std::move(settings));
        EXPECT_TRUE(logger.has_value()) << (logger ? "" : logger.error().display());
        return logger ? std::move(*logger) : nullptr;
    }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> echoed()
    {
        std::lock_guard lock(echo_mutex_);
        return echoed_;
    }

    std::filesystem::path logs() const { return dir_.path() / "logs"; }
    std::filesystem::path log_path() const { return logs() / "main.log"; }
    std::filesystem::path backup_path() const { return logs() / "main.log.1"; }

    // Makes a log of the given size without writing that many bytes: resize_file extends the empty
    // file, which then reads as zeros. Callers run it before open(), so the logger starts out with
    // a file of that length. The content isn't JSON, so tests check only the size of such a file.
    void prefill(std::uint64_t size)
    {
        std::filesystem::create_directories(logs());
        write_file(log_path(), "");
        std::filesystem::resize_file(log_path(), size);
    }

    // An info message whose line (with a 13-digit timestamp) is exactly `length` bytes.
    static std::string message_for_line_length(std::size_t length)
    {
        // The empty-message line is 68 bytes with a 13-digit timestamp, so a length of 100 gives
        // 32 letters. The length must be at least 68, since the unsigned subtraction below would
        // wrap round. The letter x needs no escaping and so adds exactly one byte each.
        const std::size_t base = format_line(LogLevel::Info, "", json::object(), kStamp).size();
        return std::string(length - base, 'x');
    }

    TempDir dir_;
    mode_t previous_umask_ = 0;
    std::mutex echo_mutex_;
    std::vector<std::string> echoed_;
};

// Reads the clock before and after the call, so the stamp must lie between the two, both ends
// included. The expected text is then rebuilt with the stamp found in the file, which also shows
// that the meta keys were sorted from the order given.
TEST_F(ConfiguredLoggerTest, WritesOneLineStampedWithTheTimeOfTheCall)
{
    auto logger = open();
    const std::uint64_t before = wall_clock_milliseconds();
    logger->info(
        "toolchain:host-tools:discovered",
        {{"subsystem", "toolchain"}, {"readOnlyRootCount", 2}, {"elapsedMs", 31}, {"commandDirectoryCount", 7}});
    const std::uint64_t after = wall_clock_milliseconds();

    const std::string content = read_file(log_path());
    ASSERT_EQ(split_lines(content).size(), 1u);
    const auto record = json::parse(content);
    const auto stamp = record.at("timestampMs").get<std::uint64_t>();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(std::to_string(stamp).size(), 13u);
    EXPECT_EQ(
        content,
        R"({"level":"info","message":"toolchain:host-tools:discovered","meta":{"commandDirectoryCount":7,"elapsedMs":31,"readOnlyRootCount":2,"subsystem":"toolchain"},"timestampMs":)" +
            std::to_string(stamp) + "}\n");
    // Info lies below the default echo level of warn, so the line goes to the file alone.
    EXPECT_TRUE(echoed().empty());
}

TEST_F(ConfiguredLoggerTest, MessageWithLineBreakIsOneLine)
{
    auto logger = open();
    logger->warn("first\nsecond");
    const std::string content = read_file(log_path());
    ASSERT_EQ(split_lines(content).size(), 1u);
    // The raw string looks for a backslash followed by an n, the escaped form, not for a real line
    // break.
    EXPECT_NE(content.find(R"("message":"first\nsecond")"), std::string::npos);
}

// Neither mode has group or other bits, so the umask of 022 takes nothing away from them. Opening
// alone must create the file, before any line is logged.
TEST_F(ConfiguredLoggerTest, CreatesFileWithMode0600AndDirectoryWithMode0700)
{
    auto logger = open();
    EXPECT_EQ(logger->path(), log_path());
    EXPECT_EQ(file_mode(log_path()), 0600u);
    EXPECT_EQ(file_mode(logs()), 0700u);
    EXPECT_EQ(read_file(log_path()), "");
}

// chmod sets the modes exactly, whatever the umask. The two are then treated differently: an
// existing file keeps its 0640, while an existing directory goes from 0755 to 0700.
TEST_F(ConfiguredLoggerTest, AppendsToExistingFileKeepingItsModeAndTightensDirectory)
{
    std::filesystem::create_directories(logs());
    ::chmod(logs().c_str(), 0755);
    write_file(log_path(), "earlier line\n");
    ::chmod(log_path().c_str(), 0640);

    auto logger = open();
    logger->info("later");
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line\n");
    EXPECT_EQ(json::parse(lines[1]).at("message"), "later");
    EXPECT_EQ(file_mode(log_path()), 0640u);
    EXPECT_EQ(file_mode(logs()), 0700u);
}

TEST_F(ConfiguredLoggerTest, KeepsTheFileCloseOnExec)
{
    auto logger = open();
    // Stays -1 unless a descriptor of the log is found, which keeps "not found" apart from "found
    // without the flag".
    int flags = -1;
    DIR* fds = ::opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = ::readdir(fds)) {
        std::error_code ec;
        // Each entry in /proc/self/fd is a link to the open file. The entries "." and ".." aren't
        // links, so read_symlink reports an error through ec for them and they are skipped.
        const auto target = std::filesystem::read_symlink(std::filesystem::path("/proc/self/fd") / entry->d_name, ec);
        if (!ec && target == log_path())
            flags = ::fcntl(std::atoi(entry->d_name), F_GETFD);
    }
    ::closedir(fds);
    ASSERT_NE(flags, -1) << "log file descriptor not found";
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(ConfiguredLoggerTest, EchoesWarnAndErrorByteForByteButNotDebugOrInfo)
{
    auto logger = open();
    logger->debug("d", {{"k", 1}});
    logger->info("i", {{"k", 2}});
    logger->warn("w", {{"k", 3}});
    logger->error("e\n", {{"k", "4"}});
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(echoed(), (std::vector<std::string>{lines[2], lines[3]}));
}

TEST_F(ConfiguredLoggerTest, VerboseEchoesEveryLevel)
{
    auto logger = open(/*verbose=*/true);
    EXPECT_EQ(logger->echo_level(), LogLevel::Debug);
    logger->debug("d");
    logger->info("i");
    // The echo must hold the same lines in the same order as the file, debug included.
    EXPECT_EQ(echoed(), split_lines(read_file(log_path())));
}

// The subsystem argument wins over a "subsystem" key in the meta, here "spoofed", so a renderer
// can't log under another name. The other keys stay, and empty meta gains the subsystem as its one
// key.
TEST_F(ConfiguredLoggerTest, ReceiveRendererLogSetsTheGivenSubsystem)
{
    auto logger = open();
    logger->receive_renderer_log(LogLevel::Info, "renderer-diagnostics", "renderer:lifecycle",
                                 {{"subsystem", "spoofed"}, {"count", 1}});
    logger->receive_renderer_log(LogLevel::Info, "renderer-diagnostics", "renderer:lifecycle", json::object());
    const auto lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]).at("meta"), (json{{"count", 1}, {"subsystem", "renderer-diagnostics"}}));
    EXPECT_EQ(json::parse(lines[1]).at("meta"), (json{{"subsystem", "renderer-diagnostics"}}));
}

// The shortest possible line is longer than 60 bytes, so the gap here is 100 bytes.
TEST_F(ConfiguredLoggerTest, LineThatReachesTheCapExactlyStaysInTheFile)
{
    prefill(kMainLogSizeCap - 100);
    auto logger = open();
    // The size becomes (cap - 100) + 100 = cap. Rotation is due when a line would pass the cap,
    // not when it reaches it.
    logger->info(message_for_line_length(100));
    EXPECT_EQ(std::filesystem::file_size(log_path()), kMainLogSizeCap);
    EXPECT_FALSE(std::filesystem::exists(backup_path()));
}

TEST_F(ConfiguredLoggerTest, LineOneByteOverTheCapRotatesFirst)
{
    prefill(kMainLogSizeCap - 100);
    auto logger = open();
    // One byte more than the case above gives cap + 1, so the old file moves aside before the
    // write. The backup keeps its cap - 100 bytes and the new file holds just this line.
    const std::string message = message_for_line_length(101);
    logger->info(message);
    EXPECT_EQ(std::filesystem::file_size(backup_path()), kMainLogSizeCap - 100);
    const std::string content = read_file(log_path());
    ASSERT_EQ(content.size(), 101u);
    EXPECT_EQ(json::parse(content).at("message"), message);
    // Rotation creates a new file, so its mode is 0600 whatever mode the prefilled one had.
    EXPECT_EQ(file_mode(log_path()), 0600u);
}

// The cap is 10 MiB when start-up leaves the settings at their defaults.
TEST_F(ConfiguredLoggerTest, DefaultCapIsTenMebibytes)
{
    constexpr std::uint64_t kTenMebibytes = 10'485'760;
    // Leaves room for exactly two lines of 100 bytes. The second fills the file to the cap, and
    // the third causes the rotation. The open() helper isn't used here because it sets the cap
    // itself.
    prefill(kTenMebibytes - 200);
    auto logger = ConfiguredLogger::open(dir_.path(), false, MainLoggerSettings{});
    ASSERT_TRUE(logger.has_value());
    (*logger)->info(message_for_line_length(100));
    (*logger)->info(message_for_line_length(100));
    EXPECT_EQ(std::filesystem::file_size(log_path()), kTenMebibytes);
    EXPECT_FALSE(std::filesystem::exists(backup_path()));
    (*logger)->info(message_for_line_length(100));
    EXPECT_EQ(std::filesystem::file_size(backup_path()), kTenMebibytes);
    EXPECT_EQ(std::filesystem::file_size(log_path()), 100u);
}

// A line that could fit in no file is neither cut nor dropped. The "small" line takes 73 of the
// 100 bytes; the next one needs 368, so the file is rotated and the whole line goes into the new
// one, which then exceeds the cap.
TEST_F(ConfiguredLoggerTest, LineLongerThanTheCapGoesWholeIntoAFreshFile)
{
    auto logger = open(false, 100);
    logger->info("small");
    const std::string before = read_file(log_path());
    const std::string message(300, 'y');
    logger->info(message);
    EXPECT_EQ(read_file(backup_path()), before);
    const std::string content = read_file(log_path());
    EXPECT_GT(content.size(), 300u);
    EXPECT_EQ(json::parse(content).at("message"), message);
}

// Each line takes 68 + 150 = 218 bytes, so one fits under the cap of 300 and two (436) don't. The
// second and third lines both rotate, and the second rotation overwrites the backup that held the
// first line.
TEST_F(ConfiguredLoggerTest, EachRotationReplacesTheBackup)
{
    auto logger = open(false, 300);
    logger->info(std::string(150, 'a'));
    logger->info(std::string(150, 'b'));
    logger->info(std::string(150, 'c'));
    EXPECT_EQ(json::parse(read_file(backup_path())).at("message"), std::string(150, 'b'));
    EXPECT_EQ(json::parse(read_file(log_path())).at("message"), std::string(150, 'c'));
}

// The logger goes by the size it has counted, not by what is on disk. A missing main.log at
// rotation is no failure: there is nothing to move, so no backup appears and a new file is
// started. The third line then rotates in the normal way.
TEST_F(ConfiguredLoggerTest, RotationAfterTheLogWasDeletedStartsItAnew)
{
    auto logger = open(false, 300);
    logger->info(std::string(150, 'a'));
    std::filesystem::remove(log_path());
    logger->info(std::string(150, 'b'));  // the deleted file still counts: rotates
    EXPECT_FALSE(std::filesystem::exists(backup_path()));
    EXPECT_EQ(json::parse(read_file(log_path())).at("message"), std::string(150, 'b'));

    logger->info(std::string(150, 'c'));
    EXPECT_EQ(json::parse(read_file(backup_path())).at("message"), std::string(150, 'b'));
    EXPECT_EQ(json::parse(read_file(log_path())).at("message"), std::string(150, 'c'));
}

// A rotation that can't be completed must leave the existing log as it was, so the new line is
// given up rather than written past the cap. Each later line tries again.
TEST_F(ConfiguredLoggerTest, FailedRotationLosesTheLineAndLoggingResumesOnceItCanRotate)
{
    auto logger = open(false, 300);
    logger->info(std::string(150, 'a'));
    const std::string first = read_file(log_path());
    // A non-empty directory where the backup goes: deleting the backup fails.
    std::filesystem::create_directories(backup_path() / "obstacle");

    logger->info(std::string(150, 'b'));
    EXPECT_EQ(read_file(log_path()), first);
    logger->info(std::string(150, 'c'));  // still cannot rotate
    EXPECT_EQ(read_file(log_path()), first);

    std::filesystem::remove_all(backup_path());
    logger->info(std::string(150, 'd'));
    // The log kept through both failures becomes the backup, so the lines with b and c are in
    // neither file.
    EXPECT_EQ(read_file(backup_path()), first);
    EXPECT_EQ(json::parse(read_file(log_path())).at("message"), std::string(150, 'd'));
}

// A write that takes no bytes reports no error, so a loop that waited for progress would spin for
// ever. The count of calls proves that there is one attempt for each line.
TEST_F(ConfiguredLoggerTest, AFileThatAcceptsNoBytesLosesTheLineAfterOneTry)
{
    // The counter is global to the test program, so it starts from zero here.
    test_support::stalled_write_calls = 0;
    MainLoggerSettings settings;
    settings.echo = [](std::string_view) {};
    settings.write = test_support::write_accepting_no_bytes;
    auto logger = ConfiguredLogger::open(dir_.path(), false, std::move(settings));
    ASSERT_TRUE(logger.has_value());
    (*logger)->info("first");
    EXPECT_EQ(test_support::stalled_write_calls, 1);
    (*logger)->info("second");  // the next line tries the same file again
    EXPECT_EQ(test_support::stalled_write_calls, 2);
    EXPECT_EQ(read_file(log_path()), "");
}

// Runs once without rotation and once with many. At most 149 bytes a line, the 1600 lines come to
// about 240 KB, far below the default cap. A cap of 4096 holds some 27 lines, so there threads
// keep meeting rotations.
TEST_F(ConfiguredLoggerTest, LinesFromManyThreadsNeverInterleave)
{
    for (const std::uint64_t cap : {kMainLogSizeCap, std::uint64_t{4096}}) {
        SCOPED_TRACE(cap);
        std::filesystem::remove_all(logs());
        auto logger = open(false, cap);
        constexpr int kThreads = 8;
        constexpr int kLines = 200;
        {
            // The jthreads join when this block ends, so all lines are written before the files
            // are read.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&logger, t] {
                    for (int i = 0; i < kLines; ++i)
                        logger->info("concurrent", {{"thread", t}, {"index", i}, {"pad", std::string(40, 'p')}});
                });
        }
        std::size_t total = 0;
        for (const auto& path : {backup_path(), log_path()}) {
            const std::string content = read_file(path);
            EXPECT_LE(content.size(), cap);
            for (const auto& line : split_lines(content)) {
                // A torn or mixed line would lack its break here or fail to parse below.
                ASSERT_EQ(line.back(), '\n');
                EXPECT_EQ(json::parse(line).at("message"), "concurrent");
                ++total;
            }
        }
        // With the small cap, each rotation discards the previous backup, so the total is known
        // only where nothing rotates.
        if (cap == kMainLogSizeCap) {
            EXPECT_EQ(total, std::size_t{kThreads * kLines});
        }
    }
}

// What another hand may put in place of the log or its directory. Each opening runs in a child
// that a timer ends, since a FIFO could otherwise hold the opening until some reader came.
TEST_F(ConfiguredLoggerTest, RefusesALinkOrAnotherKindOfFileInPlaceOfTheLogOrItsDirectory)
{
    const auto elsewhere = dir_.path() / "elsewhere";
    const auto victim = elsewhere / "victim.log";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string_view message;
    };
    // Each case builds its obstacle and names the exact error text expected. The link to a missing
    // file matters on its own, because creating through it would make planted.log elsewhere. The
    // FIFO case can use ASSERT_EQ because the function returns void.
    const Case kCases[] = {
        {"main.log is a link to another file",
         [&] {
             std::filesystem::create_directories(logs());
             std::filesystem::create_symlink(victim, log_path());
         },
         "log file is not a regular file"},
        {"main.log is a link to a missing file",
         [&] {
             std::filesystem::create_directories(logs());
             std::filesystem::create_symlink(elsewhere / "planted.log", log_path());
         },
         "log file is not a regular file"},
        {"main.log is a FIFO",
         [&] {
             std::filesystem::create_directories(logs());
             ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
         },
         "log file is not a regular file"},
        {"logs is a link to another folder", [&] { std::filesystem::create_symlink(elsewhere, logs()); },
         "log directory is a link"},
        {"logs is a link to nowhere", [&] { std::filesystem::create_symlink(dir_.path() / "missing", logs()); },
         "log directory is a link"},
        {"logs is a link to a file", [&] { std::filesystem::create_symlink(victim, logs()); },
         "log directory is a link"},
        {"logs is a file", [&] { write_file(logs(), "not a folder"); }, "log directory is not a directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it points to. The folder and the victim
        // file are then made anew, so one case can't affect the next.
        std::filesystem::remove_all(logs());
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0755);
        write_file(victim, "victim\n");
        c.make();

        // The child's exit code tells the outcomes apart: 0 for the expected refusal, 1 if the
        // logger opened, 2 for another error. If the opening blocks, the alarm signal ends the
        // child after five seconds and the exit check fails.
        const auto child = run_in_child([&c, this] {
            ::alarm(5);
            MainLoggerSettings settings;
            settings.echo = [](std::string_view) {};
            auto logger = ConfiguredLogger::open(dir_.path(), false, std::move(settings));
            if (logger) {
                (*logger)->error("written through a link");
                return 1;
            }
            std::fprintf(stderr, "%s", logger.error().display().c_str());
            return logger.error().kind == MainLoggerError::Kind::InvalidInput && logger.error().display() == c.message
                ? 0
                : 2;
        });
        EXPECT_TRUE(child.exited_with(0)) << "status " << child.status << ": " << child.standard_error;
        EXPECT_EQ(read_file(victim), "victim\n");
        // Had the opening followed a link to this folder and tightened it, the mode would now be
        // 0700.
        EXPECT_EQ(file_mode(elsewhere), 0755u);
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "planted.log"));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "main.log"));
    }
}

// Rotation renames and creates inside the directory the logger opened, by name, so a "logs" that
// is later swapped for a link leads it nowhere else.
TEST_F(ConfiguredLoggerTest, RotationStaysInTheDirectoryItOpened)
{
    auto logger = open(false, 300);
    logger->info(std::string(150, 'a'));
    const auto moved = dir_.path() / "logs-moved";
    const auto elsewhere = dir_.path() / "elsewhere";
    // A rename leaves the directory itself the same, so a logger that holds it open goes on
    // working under the new name "logs-moved".
    std::filesystem::rename(logs(), moved);
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    write_file(elsewhere / "main.log", "victim\n");
    write_file(elsewhere / "main.log.1", "victim backup\n");
    std::filesystem::create_symlink(elsewhere, logs());

    logger->info(std::string(150, 'b'));  // rotates
    EXPECT_EQ(read_file(elsewhere / "main.log"), "victim\n");
    // Both names a rotation touches exist in the link's target, so a rotation that looked up the
    // path again would change one of them.
    EXPECT_EQ(read_file(elsewhere / "main.log.1"), "victim backup\n");
    EXPECT_EQ(file_mode(elsewhere), 0755u);
    EXPECT_EQ(json::parse(read_file(moved / "main.log.1")).at("message"), std::string(150, 'a'));
    EXPECT_EQ(json::parse(read_file(moved / "main.log")).at("message"), std::string(150, 'b'));
    EXPECT_EQ(file_mode(moved / "main.log"), 0600u);
}

// After a failed rotation no file is open; the next line opens the log again, and a link put in
// its place meanwhile is refused (the line is lost) rather than followed.
TEST_F(ConfiguredLoggerTest, ReopeningAfterAFailedRotationRefusesALink)
{
    auto logger = open(false, 300);
    logger->info(std::string(150, 'a'));
    std::filesystem::create_directories(backup_path() / "obstacle");
    logger->info(std::string(150, 'b'));  // the rotation fails: no file open
    std::filesystem::remove_all(backup_path());
    const auto victim = dir_.path() / "victim.log";
    write_file(victim, "victim\n");
    std::filesystem::remove(log_path());
    std::filesystem::create_symlink(victim, log_path());

    // Nothing is open at this point, so this short line makes the logger open main.log by name and
    // meet the link. It must neither write through the link nor replace it.
    logger->info("c");
    EXPECT_EQ(read_file(victim), "victim\n");
    EXPECT_TRUE(std::filesystem::is_symlink(log_path()));

    std::filesystem::remove(log_path());
    // With the link gone, the same attempt creates a new file, so the refusal didn't stop the
    // logger for good.
    logger->info("d");
    EXPECT_EQ(json::parse(read_file(log_path())).at("message"), "d");
    EXPECT_EQ(file_mode(log_path()), 0600u);
    EXPECT_EQ(read_file(victim), "victim\n");
}

TEST_F(ConfiguredLoggerTest, OpeningFailsWithTheFileSystemsError)
{
    // The data directory passed in is itself a regular file, so no logs directory can be made
    // below it. The test asks for some nonzero error number, and for the displayed text to end
    // with that same number.
    write_file(dir_.path() / "file", "");
    auto logger = ConfiguredLogger::open(dir_.path() / "file", false);
    ASSERT_FALSE(logger.has_value());
    EXPECT_EQ(logger.error().kind, MainLoggerError::Kind::Os);
    EXPECT_NE(logger.error().error_number, 0);
    EXPECT_TRUE(logger.error().display().ends_with(" (os error " + std::to_string(logger.error().error_number) + ")"))
        << logger.error().display();
}

// ---- The process-wide logger (each case in a child process of its own) ---------------------

TEST(ProcessMainLogger, DropsLinesLoggedBeforeInitialisation)
{
    TempDir dir;
    // The installed logger and the panic hook belong to the process, so a child keeps them away
    // from the other tests. Each early return has its own code, which shows in the failure message
    // where the child stopped.
    const auto child = run_in_child([&] {
        main_log()->error("too early", {{"k", 1}});
        if (main_logger_initialized())
            return 2;
        // The result owns the installation and must stay in a named variable, since the logger is
        // uninstalled when it ends.
        const auto installed = initialize_main_logger(dir.path(), false);
        if (!installed)
            return 3;
        main_log()->info("started");
        return main_logger_initialized() ? 0 : 4;
    });
    ASSERT_TRUE(child.exited_with(0)) << child.status;
    // The early error is dropped from the echo as well as from the file, although its level would
    // be echoed.
    EXPECT_EQ(child.standard_error, "");
    const auto lines = split_lines(read_file(dir.path() / "logs/main.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]).at("message"), "started");
}

TEST(ProcessMainLogger, EchoesWarnAndErrorToStandardError)
{
    TempDir dir;
    const auto child = run_in_child([&] {
        const auto installed = initialize_main_logger(dir.path(), false);
        if (!installed)
            return 3;
        main_log()->info("quiet");
        main_log()->warn("loud", {{"b", 2}, {"a", 1}});
        receive_renderer_log(LogLevel::Error, "renderer-diagnostics", "renderer:first-error", json::object());
        return 0;
    });
    ASSERT_TRUE(child.exited_with(0)) << child.status;
    const auto lines = split_lines(read_file(dir.path() / "logs/main.log"));
    ASSERT_EQ(lines.size(), 3u);
    // The pieces keep their line breaks, so joining them gives the exact bytes expected on
    // standard error. The free function receive_renderer_log has to reach the installed logger and
    // echo by the same rule as warn.
    EXPECT_EQ(child.standard_error, lines[1] + lines[2]);
    EXPECT_EQ(json::parse(lines[2]).at("meta"), (json{{"subsystem", "renderer-diagnostics"}}));
}

TEST(ProcessMainLogger, SecondInitialisationFailsAndTheFirstLoggerStays)
{
    TempDir first;
    TempDir second;
    const auto child = run_in_child([&] {
        const auto installed = initialize_main_logger(first.path(), false);
        if (!installed)
            return 3;
        // Asks for verbose, so if this logger had taken over, the info line below would appear on
        // standard error.
        const auto again = initialize_main_logger(second.path(), true);
        if (again || again.error().kind != MainLoggerError::Kind::AlreadyExists ||
            again.error().display() != "main logger is initialized")
            return 4;
        main_log()->info("still first");
        return 0;
    });
    ASSERT_TRUE(child.exited_with(0)) << child.status;
    EXPECT_EQ(child.standard_error, "");  // the second logger's verbose echo never took effect
    EXPECT_EQ(json::parse(read_file(first.path() / "logs/main.log")).at("message"), "still first");
    // The second call still created its directory and file before it failed.
    EXPECT_EQ(read_file(second.path() / "logs/main.log"), "");
    EXPECT_EQ(file_mode(second.path() / "logs"), 0700u);
}

// The installation is moved to another variable and the emptied one is destroyed first, then the
// new owner. The logger must live through the first end and go with the second.
TEST(ProcessMainLogger, DroppingTheInstallationUninstallsTheLogger)
{
    TempDir dir;
    const auto child = run_in_child([&] {
        {
            auto installed = initialize_main_logger(dir.path(), false);
            if (!installed)
                return 3;
            // A moved-from installation holds nothing: its end changes nothing.
            MainLoggerInstallation moved = std::move(*installed);
            // Assigning an error destroys the moved-from installation while the new owner is still
            // alive.
            installed = std::unexpected(MainLoggerError{});
            main_log()->warn("while installed");
            if (!main_logger_initialized())
                return 4;
        }
        if (main_logger_initialized())
            return 5;
        main_log()->error("after the installation ended");
        return 0;
    });
    ASSERT_TRUE(child.exited_with(0)) << child.status;
    const std::string content = read_file(dir.path() / "logs/main.log");
    ASSERT_EQ(split_lines(content).size(), 1u);
    EXPECT_EQ(json::parse(content).at("message"), "while installed");
    // The line logged after the end would be an error echo, so equality shows that it reached
    // neither the file nor standard error.
    EXPECT_EQ(child.standard_error, content);
}

// Installing, ending and installing again must not stack up two panic hooks. A leftover hook would
// give a second line in the new log or in its echo, and the first log must stay empty.
TEST(ProcessMainLogger, ALaterInstallationTakesOverAndLogsEachPanicOnce)
{
    TempDir first;
    TempDir second;
    const auto child = run_in_child([&] {
        {
            const auto installed = initialize_main_logger(first.path(), false);
            if (!installed)
                return 3;
        }
        const auto installed = initialize_main_logger(second.path(), false);
        if (!installed)
            return 4;
        TALVARO_PANIC("after a second installation");
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    EXPECT_EQ(read_file(first.path() / "logs/main.log"), "");
    const std::string content = read_file(second.path() / "logs/main.log");
    ASSERT_EQ(split_lines(content).size(), 1u);
    EXPECT_EQ(json::parse(content).at("message"), "application panic");
    EXPECT_TRUE(child.standard_error.starts_with(content + "panicked at ")) << child.standard_error;
}

TEST(ProcessMainLogger, ConcurrentInitialisationsLeaveExactlyOneLogger)
{
    // Each thread has a directory of its own, so they compete for the process-wide place and not
    // for the same files.
    TempDir dirs[4];
    const auto child = run_in_child([&] {
        std::atomic<int> successes{0};
        std::atomic<int> refusals{0};
        // Every result is kept until all threads are done: the winner's installation would
        // otherwise end with its thread and let a late thread install a second logger.
        std::optional<core::Result<MainLoggerInstallation, MainLoggerError>> results[4];
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < 4; ++i)
                threads.emplace_back([&, i] {
                    // Each thread writes to its own element, so the array needs no lock; the two
                    // counters are shared and therefore atomic.
                    auto& result = results[i].emplace(initialize_main_logger(dirs[i].path(), false));
                    if (result)
                        ++successes;
                    else if (result.error().kind == MainLoggerError::Kind::AlreadyExists)
                        ++refusals;
                });
        }
        // Read after the inner block has joined the threads, so both counts are final. Three
        // refusals with the expected kind rule out other failures.
        return successes == 1 && refusals == 3 ? 0 : 5;
    });
    EXPECT_TRUE(child.exited_with(0)) << child.status;
}

TEST(ProcessMainLogger, PanicIsLoggedBeforeThePreviousHandlersReport)
{
    TempDir dir;
    // The panic must stay on the very next line. Anything put between the two, even a comment,
    // makes this number wrong.
    const int panic_line = __LINE__ + 1;  // the line of the panic below
    const auto panic_here = [] { TALVARO_PANIC("invariant broken"); };
    const auto child = run_in_child([&] {
        const auto installed = initialize_main_logger(dir.path(), false);
        if (!installed)
            return 3;
        panic_here();
        return 0;
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    const std::string content = read_file(dir.path() / "logs/main.log");
    ASSERT_EQ(split_lines(content).size(), 1u);
    const auto record = json::parse(content);
    EXPECT_EQ(record.at("level"), "error");
    EXPECT_EQ(record.at("message"), "application panic");
    EXPECT_EQ(record.at("meta"), (json{{"file", __FILE__}, {"line", panic_line}}));
    // The echoed log line comes first, then the default report with file, line and message, which
    // fixes the order of logging and reporting.
    EXPECT_EQ(child.standard_error,
              content + "panicked at " + __FILE__ + ":" + std::to_string(panic_line) + ":\ninvariant broken\n");
}

TEST(ProcessMainLogger, PanicOnAnotherThreadRunsAnEarlierHook)
{
    TempDir dir;
    const auto child = run_in_child([&] {
        // Set before the logger is installed, so that the logger finds it as the previous hook and
        // must pass the panic on to it. Its output then stands in place of the default "panicked
        // at" report.
        set_panic_hook([](const PanicInfo& info) {
            const std::string report = "earlier hook: " + std::string(info.message) + "\n";
            core::discard(::write(STDERR_FILENO, report.data(), report.size()));
        });
        const auto installed = initialize_main_logger(dir.path(), false);
        if (!installed)
            return 3;
        // The panic aborts the whole process from the worker thread, so join doesn't return and
        // the code 0 isn't reached.
        std::thread([] { TALVARO_PANIC("from a worker"); }).join();
        return 0;
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    const std::string content = read_file(dir.path() / "logs/main.log");
    EXPECT_EQ(json::parse(content).at("message"), "application panic");
    EXPECT_EQ(child.standard_error, content + "earlier hook: from a worker\n");
}

TEST(ProcessMainLogger, TerminationIsLoggedBeforeTheRuntimesReport)
{
    TempDir dir;
    const auto child = run_in_child([&] {
        const auto installed = initialize_main_logger(dir.path(), false);
        if (!installed)
            return 3;
        // An exception that leaves a thread's function calls std::terminate, not the panic macro,
        // so this covers the other way in which the process can die.
        std::thread([] { throw std::runtime_error("escaped"); }).join();
        return 0;
    });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    const std::string content = read_file(dir.path() / "logs/main.log");
    const auto record = json::parse(content);
    EXPECT_EQ(record.at("message"), "application panic");
    // Termination carries no source position, so fixed placeholder values fill the same two keys.
    EXPECT_EQ(record.at("meta"), (json{{"file", "<unknown>"}, {"line", 0}}));
    ASSERT_TRUE(child.standard_error.starts_with(content)) << child.standard_error;
    // The search starts after the echoed line, so the match must come from the runtime's own
    // report. Just the exception's text is looked for, as the wording around it belongs to the
    // runtime.
    EXPECT_NE(child.standard_error.find("escaped", content.size()), std::string::npos) << child.standard_error;
}

TEST(ProcessMainLogger, PanicBeforeInitialisationOnlyReportsOnStandardError)
{
    // The lambda has no return statement, so its int result type is spelled out. The panic ends
    // the child before a value is needed.
    const auto child = run_in_child([]() -> int { TALVARO_PANIC("no log yet"); });
    ASSERT_TRUE(child.killed_by(SIGABRT)) << child.status;
    EXPECT_TRUE(child.standard_error.starts_with("panicked at ")) << child.standard_error;
    EXPECT_TRUE(child.standard_error.ends_with(":\nno log yet\n")) << child.standard_error;
}

}  // namespace
}  // namespace talvaro::logging
