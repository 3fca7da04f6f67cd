/*
 * Tests that an UnsubscribeHandle runs its callback once, whether it is called, moved or dropped,
 * and not at all after keep_subscribed(). A table of small actions on two handles checks the final
 * counts, and a separate test checks the moment at which move assignment runs the callback.
 */
#include "agent_client/permissions/unsubscribe_handle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace talvaro::agent_client::unsubscribe_handle_test {
namespace {

// Two registrations, "a" and "b"; each case does something with their handles and says how often
// each was taken out by the time both handles are gone.
struct Case {
    std::string_view name;
    // Gets both handles by reference, so an action may move from them; what is left in them is
    // destroyed after it returns.
    std::function<void(UnsubscribeHandle& a, UnsubscribeHandle& b)> act;
    int a_taken_out;
    int b_taken_out;
};

const Case kCases[] = {
    {"dropped", [](UnsubscribeHandle&, UnsubscribeHandle&) {}, 1, 1},
    {"called, then dropped", [](UnsubscribeHandle& a, UnsubscribeHandle&) { a(); }, 1, 1},
    {"called twice",
     [](UnsubscribeHandle& a, UnsubscribeHandle&) {
         a();
         a();
     },
     1, 1},
    {"kept subscribed", [](UnsubscribeHandle& a, UnsubscribeHandle&) { a.keep_subscribed(); }, 0, 1},
    {"kept subscribed, then called",
     [](UnsubscribeHandle& a, UnsubscribeHandle&) {
         a.keep_subscribed();
         a();
     },
     0, 1},
    {"move-assigned over a live one", [](UnsubscribeHandle& a, UnsubscribeHandle& b) { a = std::move(b); }, 1, 1},
    {"move-assigned over a kept one",
     [](UnsubscribeHandle& a, UnsubscribeHandle& b) {
         a.keep_subscribed();
         a = std::move(b);
     },
     0, 1},
    {"moved into a new handle that is dropped",
     [](UnsubscribeHandle& a, UnsubscribeHandle&) { UnsubscribeHandle moved(std::move(a)); }, 1, 1},
    {"assigned an empty handle", [](UnsubscribeHandle& a, UnsubscribeHandle&) { a = UnsubscribeHandle(); }, 1, 1},
};

TEST(UnsubscribeHandle, TakesItsListenerOutExactlyOnceUnlessKept)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        int a_taken_out = 0;
        int b_taken_out = 0;
        {
            // The handles live in an inner block so that their destructors have run before the
            // counts are compared.
            UnsubscribeHandle a([&] { ++a_taken_out; });
            UnsubscribeHandle b([&] { ++b_taken_out; });
            c.act(a, b);
        }
        EXPECT_EQ(a_taken_out, c.a_taken_out);
        EXPECT_EQ(b_taken_out, c.b_taken_out);
    }
}

TEST(UnsubscribeHandle, MoveAssignmentTakesTheHeldListenerOutBeforeTakingOverTheOther)
{
    int a_taken_out = 0;
    int b_taken_out = 0;
    UnsubscribeHandle a([&] { ++a_taken_out; });
    UnsubscribeHandle b([&] { ++b_taken_out; });
    a = std::move(b);
    EXPECT_EQ(a_taken_out, 1);
    // b's registration has moved into a and is still live. Calling a() then ends it, which shows
    // that a took over b's callback.
    EXPECT_EQ(b_taken_out, 0);
    a();
    EXPECT_EQ(b_taken_out, 1);
}

}  // namespace
}  // namespace talvaro::agent_client::unsubscribe_handle_test
