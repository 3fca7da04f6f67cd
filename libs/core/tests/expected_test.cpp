/*
 * Checks that TRY yields the value of a std::expected or returns its error from the enclosing
 * function.
 */
#include "core/expected.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

std::expected<int, std::string> sum_digits(char a, char b)
{
    auto x = TRY(parse_digit(a));
    auto y = TRY(parse_digit(b));
    return x + y;
}

std::expected<void, std::string> check_digit(char c)
{
    // Used as a statement, TRY drops the int; the error still converts into the expected<void>
    // result.
    TRY(parse_digit(c));
    return {};
}

}  // namespace

TEST(Try, YieldsValuesAndReturnsTheFirstError)
{
    EXPECT_EQ(sum_digits('3', '4').value(), 7);
    EXPECT_EQ(sum_digits('x', '4').error(), "not a digit: x");
    // 'x' parses first, so this error comes from the second TRY.
    EXPECT_EQ(sum_digits('3', 'y').error(), "not a digit: y");
    EXPECT_TRUE(check_digit('1').has_value());
    EXPECT_EQ(check_digit('z').error(), "not a digit: z");
}
