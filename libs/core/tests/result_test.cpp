/*
 * Tests the TRY macro through small digit-parsing helpers that pass errors up by early return,
 * then the comparisons and conversions between Result and std::expected.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>

using talvaro::core::Result;

namespace {

Result<int, std::string> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int, std::string> sum_digits(char a, char b)
{
    // On an error TRY returns it from sum_digits at once, so for 'x' and '4' the second character
    // is not parsed.
    auto x = TRY(parse_digit(a));
    auto y = TRY(parse_digit(b));
    return x + y;
}

Result<void, std::string> check_digit(char c)
{
    // The digit is dropped, while an error still passes from a Result<int> into this Result<void>.
    TRY(parse_digit(c));
    return {};
}

}  // namespace

TEST(Try, YieldsValuesAndReturnsTheFirstError)
{
    EXPECT_EQ(sum_digits('3', '4').value(), 7);
    EXPECT_EQ(sum_digits('x', '4').error(), "not a digit: x");
    EXPECT_EQ(sum_digits('3', 'y').error(), "not a digit: y");
    EXPECT_TRUE(check_digit('1').has_value());
    EXPECT_EQ(check_digit('z').error(), "not a digit: z");
}

TEST(Result, ComparesAndConvertsLikeTheExpectedInside)
{
    const Result<int, std::string> value = 3;
    const Result<int, std::string> error = std::unexpected(std::string("no"));
    EXPECT_EQ(value, 3);
    EXPECT_NE(value, 4);
    EXPECT_EQ(error, std::unexpected(std::string("no")));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(value, (Result<int, std::string>(3)));
    EXPECT_NE(value, error);
    EXPECT_EQ(value, (std::expected<int, std::string>(3)));

    // A plain std::expected (from code outside the project) becomes a Result without loss.
    Result<int, std::string> taken = std::expected<int, std::string>(std::unexpected(std::string("x")));
    EXPECT_EQ(taken.error(), "x");
    Result<long, std::string> widened = value;
    EXPECT_EQ(widened.value(), 3L);
}
