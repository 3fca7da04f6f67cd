/*
 * Checks how read_page_call reads the text of a page's message. Each row of one table gives a
 * message and its outcome: no call at all, a call marked as too deep, or a call whose arguments
 * are compared. The rows 100,000 levels deep would exhaust the stack of a reader that recursed
 * once for each level.
 */
#include "shell/detail/page_call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvaro::shell::detail {
namespace {

using nlohmann::json;

// `depth` arrays inside one another.
std::string nested(std::size_t depth)
{
    // nested(3) gives [[[]]], which is valid JSON.
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string call_with_arguments(const std::string& arguments)
{
    return R"({"kind":"invoke","id":7,"cmd":"get_database_status","args":)" + arguments + "}";
}

TEST(PageCall, ReadsAnInvocationAndRefusesOneNestedPastTheLimit)
{
    struct Case {
        std::string_view name;
        std::string message;
        std::optional<bool> too_deep;  // none: not a call at all
        // Compared only when the call is not too deep. The default empty object is also what a
        // message without "args" must give.
        json arguments = json::object();
    };
    // The message's own object is the first level, so its "args" may be one level less deep.
    const Case cases[] = {
        {"arguments at the limit", call_with_arguments(nested(kMaxPageMessageDepth - 1)), false,
         json::parse(nested(kMaxPageMessageDepth - 1))},
        {"arguments one past the limit", call_with_arguments(nested(kMaxPageMessageDepth)), true},
        {"arguments 100,000 levels deep", call_with_arguments(nested(100'000)), true},
        {"objects 100,000 levels deep", call_with_arguments([] {
             // Two turns of this loop would give {"a":{"a":1}} once the closing braces are added.
             std::string deep;
             for (int i = 0; i < 100'000; ++i)
                 deep += R"({"a":)";
             return deep + "1" + std::string(100'000, '}');
         }()),
         true},
        {"the id and command after the deep arguments",
         R"({"kind":"invoke","args":)" + nested(100'000) + R"(,"id":7,"cmd":"get_database_status"})", true},
        {"deep but not JSON", call_with_arguments(std::string(100'000, '[')), std::nullopt},
        {"deep with no command", R"({"kind":"invoke","id":7,"args":)" + nested(100'000) + "}", std::nullopt},
        {"deep and not an invocation", R"({"kind":"other","id":7,"cmd":"x","args":)" + nested(100'000) + "}",
         std::nullopt},
        {"no arguments", R"({"kind":"invoke","id":7,"cmd":"get_database_status"})", false},
        {"arguments with strings holding brackets", call_with_arguments(R"({"t":"[[[{{{\"]]]"})"), false,
         json{{"t", "[[[{{{\"]]]"}}},
        {"text after the object", call_with_arguments("{}") + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = read_page_call(c.message);
        // Both are empty for a message that is no call. Past this check and the `continue`,
        // too_deep holds a value and may be dereferenced.
        ASSERT_EQ(call.has_value(), c.too_deep.has_value());
        if (!call)
            continue;
        EXPECT_EQ(call->id, 7);
        EXPECT_EQ(call->command, "get_database_status");
        EXPECT_EQ(call->too_deep, *c.too_deep);
        if (!call->too_deep) {
            EXPECT_EQ(call->arguments, c.arguments);
        }
    }
}

}  // namespace
}  // namespace talvaro::shell::detail
