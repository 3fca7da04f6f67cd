/*
 * Checks two rules of the registry: it keeps one object for each type, the first to arrive, and it
 * lets its objects go last in, first out. Objects that write their names to a list as they are
 * destroyed make that order visible.
 */
#include "shell/state_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talvaro::shell {
namespace {

struct First {
    int value;
};
struct Second {
    std::string value;
};

// Records its end, to show the order in which the registry lets its objects go.
struct Ends {
    Ends(std::vector<std::string>* ended, std::string name) : ended(ended), name(std::move(name)) {}
    ~Ends() { ended->push_back(name); }
    std::vector<std::string>* ended;
    std::string name;
};
// Two types are needed, since the registry would keep only the first of two objects of one type.
struct Earlier : Ends {
    using Ends::Ends;
};
struct Later : Ends {
    using Ends::Ends;
};

TEST(StateRegistryTest, KeepsOneObjectPerTypeTheFirstRegistered)
{
    StateRegistry states;
    EXPECT_EQ(states.get<First>(), nullptr);
    const auto kept = states.manage(std::make_shared<First>(First{1}));
    // The newcomer is not kept, and the caller gets the object already there.
    EXPECT_EQ(states.manage(std::make_shared<First>(First{2})), kept);
    EXPECT_EQ(states.get<First>()->value, 1);
    EXPECT_EQ(states.get<Second>(), nullptr);
    states.manage(std::make_shared<Second>(Second{"two"}));
    EXPECT_EQ(states.get<Second>()->value, "two");
}

TEST(StateRegistryTest, LetsItsObjectsGoInTheReverseOrderOfRegistration)
{
    std::vector<std::string> ended;
    {
        // The inner scope destroys the registry, the only owner left, before the list is read.
        StateRegistry states;
        states.manage(std::make_shared<Earlier>(&ended, "earlier"));
        states.manage(std::make_shared<Later>(&ended, "later"));
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"later", "earlier"}));
}

}  // namespace
}  // namespace talvaro::shell
