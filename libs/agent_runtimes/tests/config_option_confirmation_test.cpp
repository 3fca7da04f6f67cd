/*
 * These tests fix how an agent's answer to a configuration change is checked against the options
 * that were asked for. confirm_config_options takes the option list out of the answer and yields a
 * map from id to value or the first failure, while confirmation judges one expected option against
 * that list. Failures carry a message and a JSON detail object, and both are compared in full.
 */
#include "agent_runtimes/model_selection/detail/config_option_confirmation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace talvaro::agent_runtimes::model_selection::config_option_confirmation_test {
namespace {

using nlohmann::json;

TEST(ConfirmConfigOptions, NamesTheTypeOfAnAnswerWithoutAnOptionList)
{
    struct Case {
        json answer;
        std::string type;
    };
    // The words follow JavaScript's typeof, in that an array is an "object" and 3 and 1.5 are both
    // "number", but null has a word of its own. The last two cases have the key with a value that
    // is not an array; the type reported is still that of the whole answer.
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean"},
        {3, "number"},
        {1.5, "number"},
        {"configOptions", "string"},
        {json::array({json::object()}), "object"},
        {json::object(), "object"},
        {{{"configOptions", json::object()}}, "object"},
        {{{"configOptions", nullptr}}, "object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        const auto confirmed = confirm_config_options(c.answer, {expected_string("model", "m")});
        ASSERT_FALSE(confirmed);
        EXPECT_EQ(confirmed.error(),
                  (ModelSelectionFailure{"Missing configOptions confirmation", {{"responseType", c.type}}}));
    }
}

TEST(Confirmation, JudgesTheFirstMatchingOption)
{
    // The last field asks for a description that is more than blank space, on top of the matching
    // value.
    const ExpectedOption described{"model", std::string("m"), true};
    // Expects a real boolean, so the text "true" is a mismatch although it reads the same.
    const ExpectedOption fast{"fast", true, false};
    struct Case {
        std::string name;
        json options;
        ExpectedOption expected;
        std::optional<std::string> failure;  // the word of the failure, or none when confirmed
        // The value handed back on success or quoted in the failure; null where the option or its
        // currentValue is absent.
        json current;
    };
    // Entries that are no object or whose id is no text are passed over. After that the first
    // matching id settles it: with "x" before "m" the result is Mismatched, even though the later
    // entry would fit. A description of U+3000 and U+00A0 counts as blank, so the blank test
    // covers more than ASCII spaces.
    const Case cases[] = {
        {"confirmed with a description", json::array({{{"id", "model"}, {"currentValue", "m"}, {"description", "M"}}}),
         described, std::nullopt, "m"},
        {"not an object or no text id before it",
         json::array({"model", {{"id", 7}, {"currentValue", "m"}}, {{"id", "model"}, {"currentValue", "m"}}}),
         expected_string("model", "m"), std::nullopt, "m"},
        {"the first entry decides",
         json::array({{{"id", "model"}, {"currentValue", "x"}}, {{"id", "model"}, {"currentValue", "m"}}}),
         expected_string("model", "m"), "Mismatched", "x"},
        {"absent", json::array({{{"id", "mode"}, {"currentValue", "m"}}}), expected_string("model", "m"), "Missing",
         nullptr},
        {"no current value", json::array({{{"id", "model"}}}), expected_string("model", "m"), "Mismatched", nullptr},
        {"the boolean as text", json::array({{{"id", "fast"}, {"currentValue", "true"}}}), fast, "Mismatched", "true"},
        {"the boolean", json::array({{{"id", "fast"}, {"currentValue", true}}}), fast, std::nullopt, true},
        {"a description of spaces", json::array({{{"id", "model"}, {"currentValue", "m"}, {"description", "  \t"}}}),
         described, "Unresolved", "m"},
        {"a description of wide spaces",
         json::array({{{"id", "model"}, {"currentValue", "m"}, {"description", "\u3000\u00a0"}}}), described,
         "Unresolved", "m"},
        {"a description that is no text", json::array({{{"id", "model"}, {"currentValue", "m"}, {"description", 1}}}),
         described, "Unresolved", "m"},
        {"no description", json::array({{{"id", "model"}, {"currentValue", "m"}}}), described, "Unresolved", "m"},
        {"a description of spaces where none is asked",
         json::array({{{"id", "model"}, {"currentValue", "m"}, {"description", " "}}}), expected_string("model", "m"),
         std::nullopt, "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = confirmation(c.options, c.expected);
        // Confirmed cases end here with the id and the value as a pair; the checks after this
        // block are for failures.
        if (!c.failure) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, (std::pair<std::string, json>{c.expected.id, c.current}));
            continue;
        }
        ASSERT_FALSE(result);
        // The message is put together from the case, for example "Mismatched" and "model" give
        // "Mismatched model confirmation".
        EXPECT_EQ(result.error(),
                  (ModelSelectionFailure{*c.failure + " " + c.expected.id + " confirmation",
                                         {{"configId", c.expected.id}, {"currentValue", c.current}}}));
    }
}

TEST(ConfirmConfigOptions, MapsEachIdToItsValueAndStopsAtTheFirstFailure)
{
    const json answer{
        {"configOptions",
         json::array({{{"id", "model"}, {"currentValue", "m"}}, {{"id", "fast-mode"}, {"currentValue", false}}})}};
    // A currentValue of false must count as a present value and be confirmed, not be taken for a
    // missing one.
    EXPECT_EQ(confirm_config_options(answer, {expected_string("model", "m"), {"fast-mode", false, false}}).value(),
              (json{{"fast-mode", false}, {"model", "m"}}));
    // Both expectations fail: reasoning_effort is absent and model holds "m" instead of "other".
    // The order of the expected list decides which one is reported, not the order of the answer.
    const auto failed = confirm_config_options(
        answer, {expected_string("reasoning_effort", "high"), expected_string("model", "other")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Missing reasoning_effort confirmation");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::model_selection::config_option_confirmation_test
