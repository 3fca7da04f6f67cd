/*
 * Checks a reader that splits the bytes of a pipe into lines, until the input ends or another
 * thread interrupts it. The fixture opens a new pipe for each test, which moves the read end into
 * the reader and writes to the other end. Closing the write end makes the end of input, and a
 * reader without it or an interrupt keeps waiting for more.
 */
#include "core/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace talvaro::core {
namespace {

using namespace std::chrono_literals;

class LineReading : public testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end_ = UniqueFd(fds[0]);
        write_end_ = UniqueFd(fds[1]);
    }
    void write(std::string_view bytes) { ASSERT_TRUE(write_all(write_end_.get(), bytes).has_value()); }

    UniqueFd read_end_;
    UniqueFd write_end_;
};

TEST_F(LineReading, SplitsAtNewlinesKeepingCarriageReturns)
{
    LineReader reader(std::move(read_end_), 4);  // tiny blocks: lines span many reads
    // About a thousand bytes fit in the pipe, so one thread can write them all before it starts to
    // read.
    write("first\n\nsecond\r\n" + std::string(1000, 'L') + "\nlast");
    write_end_.reset();
    EXPECT_EQ(reader.next_line(), "first");
    EXPECT_EQ(reader.next_line(), "");
    EXPECT_EQ(reader.next_line(), "second\r");
    EXPECT_EQ(reader.next_line(), std::string(1000, 'L'));
    EXPECT_EQ(reader.next_line(), "last");
    // The last line counted although no newline ended it, and after the end a further call gives
    // nullopt again.
    EXPECT_EQ(reader.next_line(), std::nullopt);
    EXPECT_EQ(reader.next_line(), std::nullopt);
}

TEST_F(LineReading, EmptyInputAndTrailingNewlineGiveNoExtraLine)
{
    write("only\n");
    write_end_.reset();
    LineReader reader(std::move(read_end_));
    EXPECT_EQ(reader.next_line(), "only");
    EXPECT_EQ(reader.next_line(), std::nullopt);
}

TEST_F(LineReading, FollowsAWriterOnAnotherThread)
{
    LineReader reader(std::move(read_end_));
    std::thread writer([this] {
        for (int i = 0; i < 1000; ++i)
            write(std::to_string(i) + "\n");
        // Ends the loop below, which would otherwise wait for ever after the last line.
        write_end_.reset();
    });
    int expected = 0;
    while (auto line = reader.next_line()) {
        EXPECT_EQ(*line, std::to_string(expected));
        ++expected;
    }
    writer.join();
    EXPECT_EQ(expected, 1000);
}

TEST_F(LineReading, InterruptUnblocksAWaitingReader)
{
    LineReader reader(std::move(read_end_));
    write("before\n");
    EXPECT_EQ(reader.next_line(), "before");
    // Starts as a text, so a nullopt afterwards must have come from the reader.
    std::optional<std::string> result = "unset";
    // The writer stays open and silent, so the consumer blocks until interrupted (whether the
    // interrupt lands before or during its wait does not matter).
    std::thread consumer([&] { result = reader.next_line(); });
    std::this_thread::sleep_for(10ms);
    reader.interrupt();
    consumer.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(reader.interrupted());
}

}  // namespace
}  // namespace talvaro::core
