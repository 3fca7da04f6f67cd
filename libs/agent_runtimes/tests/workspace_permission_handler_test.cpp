#include "agent_runtimes/detail/workspace_permission_handler.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

using agent_client::AgentInteractionBroker;
using agent_client::AgentPermissionRequest;
using agent_client::PendingPermissionRequest;
using agent_client::PermissionOption;
using agent_client::PermissionResponder;
using workspace_permission_handler::checked_responder;
using workspace_permission_handler::workspace_permission_handler;

// What reached the agent: "select:<id>" or "cancel", in order.
struct AgentSide {
    std::shared_ptr<std::vector<std::string>> answers = std::make_shared<std::vector<std::string>>();

    PermissionResponder responder() const
    {
        return PermissionResponder([answers = answers](std::string id) { answers->push_back("select:" + id); },
                                   [answers = answers] { answers->push_back("cancel"); });
    }
};

// Every location of the request lies inside one of the roots.
bool locations_inside(const AgentPermissionRequest& request, const std::vector<fs::path>& roots)
{
    const auto& locations = request.tool_call.locations;
    if (!locations || !locations->is_array() || locations->empty())
        return false;
    return std::ranges::all_of(*locations, [&](const nlohmann::json& location) {
        return location.is_object() && location.contains("path") &&
            std::ranges::any_of(roots, [&](const fs::path& root) { return path_allowed(location["path"], root); });
    });
}

const std::vector<PermissionOption> kAllOptions = {
    {"always", "Always", "allow_always"}, {"once", "Once", "allow_once"},   {"never", "Never", "reject_always"},
    {"no", "No", "reject_once"},          {"odd", "Odd", "something_else"},
};

class WorkspaceHandler : public PathAllowed {
protected:
    WorkspaceHandler()
    {
        pending_subscription_ =
            broker_.on_pending([this](PendingPermissionRequest request) { pending_.push_back(std::move(request)); });
    }
    AgentPermissionRequest request_for(const std::string& relative, std::vector<PermissionOption> options = kAllOptions,
                                       std::int64_t id = 1) const
    {
        AgentPermissionRequest request;
        request.session_id = "s";
        request.request_id = agent_client::AcpRequestId::number(id);
        request.tool_call.tool_call_id = "call";
        request.tool_call.kind = "edit";
        request.tool_call.locations = nlohmann::json::array({{{"path", (root_ / relative).string()}}});
        request.options = std::move(options);
        return request;
    }
    std::shared_ptr<const agent_client::PermissionHandler> handler(std::vector<fs::path> roots, bool with_broker = true)
    {
        return workspace_permission_handler(roots, with_broker ? std::optional(broker_) : std::nullopt,
                                            locations_inside);
    }
    // The workspace directory swapped for a link to outside, as an agent could do after asking.
    void swap_src_for_link_outside()
    {
        fs::remove_all(root_ / "src");
        fs::create_directory_symlink(base_ / "outside", root_ / "src");
    }

    AgentInteractionBroker broker_{std::make_shared<logging::CapturingMainLog>()};
    std::vector<PendingPermissionRequest> pending_;
    agent_client::UnsubscribeHandle pending_subscription_;
    AgentSide agent_;
};

std::vector<std::string> option_kinds(const std::vector<PermissionOption>& options)
{
    std::vector<std::string> kinds;
    for (const auto& option : options)
        kinds.push_back(option.kind);
    return kinds;
}

TEST_F(WorkspaceHandler, BringsAScreenedRequestToTheHostWithOnlyOneTimeChoices)
{
    (*handler({root_}))(request_for("src/new.cpp"), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    EXPECT_TRUE(agent_.answers->empty());
    // The broker's own "for this session" choices come after the two one-time ones.
    const auto kinds = option_kinds(pending_[0].options);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 2),
              (std::vector<std::string>{"allow_once", "reject_once"}));
    EXPECT_EQ(std::ranges::count(kinds, "something_else"), 0);
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"select:once"});
}

TEST_F(WorkspaceHandler, CancelsWithoutAskingWhatItCannotScreen)
{
    fs::create_directory_symlink(root_, base_ / "root-alias");
    struct Case {
        std::string name;
        std::vector<fs::path> roots;
        bool with_broker;
        AgentPermissionRequest request;
    };
    const Case cases[] = {
        {"only session-wide options",
         {root_},
         true,
         request_for("src/new.cpp", {{"always", "Always", "allow_always"}, {"never", "Never", "reject_always"}})},
        {"no allow option", {root_}, true, request_for("src/new.cpp", {{"no", "No", "reject_once"}})},
        {"no broker", {root_}, false, request_for("src/new.cpp")},
        {"a root reached through a link", {base_ / "root-alias"}, true, request_for("src/new.cpp")},
        {"a root that does not exist", {base_ / "missing"}, true, request_for("src/new.cpp")},
        {"one good and one linked root", {root_, base_ / "root-alias"}, true, request_for("src/new.cpp")},
        {"a path under a link to outside", {root_}, true, request_for("out/new.txt")},
        {"a dangling link inside the root", {root_}, true, request_for("dangling")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent_.answers->clear();
        (*handler(c.roots, c.with_broker))(c.request, agent_.responder());
        EXPECT_EQ(*agent_.answers, std::vector<std::string>{"cancel"});
        EXPECT_TRUE(pending_.empty());
    }
    // The canonical form of the same root works.
    (*handler({root_}))(request_for("src/new.cpp"), agent_.responder());
    EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(WorkspaceHandler, AnApprovalAfterADirectoryBecameALinkOutsideIsCancelled)
{
    (*handler({root_}))(request_for("src/new.cpp"), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    swap_src_for_link_outside();
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"cancel"});
}

TEST_F(WorkspaceHandler, ARejectionPassesWhateverHappenedMeanwhile)
{
    (*handler({root_}))(request_for("src/new.cpp"), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    swap_src_for_link_outside();
    EXPECT_TRUE(broker_.submit(pending_[0].id, "no"));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"select:no"});
}

TEST_F(WorkspaceHandler, ARememberedSessionApprovalStillScreensEachRequest)
{
    const auto h = handler({root_});
    (*h)(request_for("src/new.cpp", kAllOptions, 1), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    const auto session_wide = std::ranges::find(pending_[0].options, "allow_always", &PermissionOption::kind);
    ASSERT_NE(session_wide, pending_[0].options.end());
    EXPECT_TRUE(broker_.submit(pending_[0].id, session_wide->option_id));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"select:once"});

    // The next such request is answered from the remembered choice, through the checked responder.
    (*h)(request_for("src/other.cpp", kAllOptions, 2), agent_.responder());
    EXPECT_EQ(agent_.answers->back(), "select:once");
    // Once the directory leads outside, the same remembered choice approves nothing.
    swap_src_for_link_outside();
    (*h)(request_for("src/new.cpp", kAllOptions, 3), agent_.responder());
    EXPECT_EQ(agent_.answers->back(), "cancel");
    EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(WorkspaceHandler, TheCheckedResponderAnswersByTheNarrowedOptions)
{
    const std::vector<PermissionOption> narrowed = {{"once", "Once", "allow_once"}, {"no", "No", "reject_once"}};
    struct Case {
        std::string chosen;
        bool swapped;
        std::string expected;
    };
    const Case cases[] = {
        {"once", false, "select:once"}, {"no", false, "select:no"}, {"always", false, "cancel"},
        {"ONCE", false, "cancel"},      {"", false, "cancel"},      {"once", true, "cancel"},
        {"no", true, "select:no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + (c.swapped ? " after the swap" : ""));
        fs::remove_all(root_ / "src");
        fs::create_directories(root_ / "src");
        if (c.swapped)
            swap_src_for_link_outside();
        agent_.answers->clear();
        auto responder =
            checked_responder(request_for("src/new.cpp", narrowed), {root_}, locations_inside, agent_.responder());
        responder.select(c.chosen);
        EXPECT_EQ(*agent_.answers, std::vector<std::string>{c.expected});
    }
    agent_.answers->clear();
    checked_responder(request_for("src/new.cpp", narrowed), {root_}, locations_inside, agent_.responder()).cancel();
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace talvaro::agent_runtimes::workspace_permission_handler_test
