#include "agent_runtimes/workspace_permission_handler.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace talvaro::agent_runtimes::workspace_permission_handler_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using workspace_permission_handler::path_allowed;

// A canonical workspace root with a file, a directory, a link out of it and a dangling link.
class PathAllowed : public ::testing::Test {
protected:
    PathAllowed() : base_(fs::canonical(dir_.path())), root_(base_ / "workspace")
    {
        fs::create_directories(root_ / "src");
        fs::create_directories(base_ / "outside");
        std::ofstream(root_ / "notes.md") << "n";
        fs::create_directory_symlink(base_ / "outside", root_ / "out");
        fs::create_symlink(root_ / "gone", root_ / "dangling");
        fs::create_directory_symlink(root_ / "src", root_ / "src-alias");
    }
    nlohmann::json at(const std::string& relative) const { return (root_ / relative).string(); }

    TempDir dir_;
    fs::path base_;
    fs::path root_;
};

TEST_F(PathAllowed, AnswersEachKindOfPath)
{
    struct Case {
        std::string name;
        nlohmann::json value;
        bool allowed;
    };
    const Case cases[] = {
        {"existing file", at("notes.md"), true},
        {"root itself", root_.string(), true},
        {"root with a trailing slash", root_.string() + "/", true},
        {"new file in an existing directory", at("src/new.cpp"), true},
        {"missing tail of several components", at("src/a/b/c.txt"), true},
        {"link inside the root to inside", at("src-alias/new.cpp"), true},
        {"a JSON number", 7, false},
        {"null", nullptr, false},
        {"relative path", "notes.md", false},
        {"dot-dot that would land inside", at("src/../notes.md"), false},
        {"new file under a link to outside", at("out/new.txt"), false},
        {"the link to outside itself", at("out"), false},
        {"dangling link inside the root", at("dangling"), false},
        {"sibling sharing a name prefix", (base_ / "workspace-other/x").string(), false},
        {"outside entirely", (base_ / "outside/x").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_allowed(c.value, root_), c.allowed);
    }
}

TEST_F(PathAllowed, APathThroughANonCanonicalRootResolvesInside)
{
    fs::create_directory_symlink(root_, base_ / "alias");
    EXPECT_TRUE(path_allowed((base_ / "alias/src/new.cpp").string(), root_));
    // The root itself must be given canonical: through the alias nothing lies inside it.
    EXPECT_FALSE(path_allowed(at("src/new.cpp"), base_ / "alias"));
}

}  // namespace
}  // namespace talvaro::agent_runtimes::workspace_permission_handler_test
