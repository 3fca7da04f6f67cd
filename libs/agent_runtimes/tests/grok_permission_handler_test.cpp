/*
 * Checks which edit requests from the agent are approved without asking and which go to the host.
 * The fixture builds a real directory tree, a handler for it, and a broker whose pending requests
 * are collected in `pending_`. Each request ends either as an answer returned by `handle` or as an
 * entry in `pending_`, and the tests check both sides. The name comparison is tested first on its
 * own, because spelling a protected name in another case must not get an edit approved.
 */
#include "agent_runtimes/grok/detail/grok_permission_handler.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "permission_request_support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::grok_permission_handler_test {
namespace {

using namespace permission_request_support;
using grok::caseless_match;
using grok::grok_permission_handler;

TEST(GrokCaselessMatch, FoldsCaseAndCanonicalEquivalence)
{
    struct Case {
        std::string_view left;
        std::string_view right;
        bool match;
    };
    // Whole names are compared, so "x.git" and ".gitignore" do not match ".git". The Angstrom sign
    // needs both steps: it is canonically the letter A with a ring, and case folding then makes it
    // small. The literal with the sharp s is split because the "e" after it would be read as a hex
    // digit.
    const Case cases[] = {
        {".git", ".git", true},
        {".GIT", ".git", true},
        {".Claude", ".claude", true},
        {".MCP.JSON", ".mcp.json", true},
        {"stra\xc3\x9f"
         "e",
         "STRASSE", true},  // full case folding: sharp s is "ss"
        {"\xc3\x85", "A\xcc\x8a", true},  // precomposed and combining ring above
        {"\xe2\x84\xab", "\xc3\xa5", true},  // the Angstrom sign and a small a with ring
        {"x.git", ".git", false},
        {".gitignore", ".git", false},
        {".g\xc4\xb1t", ".git", false},  // dotless i stays distinct
    };
    for (const auto& c : cases)
        EXPECT_EQ(caseless_match(c.left, c.right), c.match) << c.left << " / " << c.right;
}

// Ids and kinds differ on purpose: the option has to be found by its kind `allow_once` and
// answered with its id "once". The lasting approval stands first, so simply taking the first
// option would fail.
const std::vector<PermissionOption> kOptions = {
    {"always", "Always", "allow_always"}, {"once", "Once", "allow_once"}, {"no", "No", "reject_once"}};

class GrokPermissionHandlerTest : public ::testing::Test {
protected:
    // The temporary directory may be reached through a link, so its real path is used for
    // everything below it. `workspace_` is built from `base_`, which therefore has to be declared
    // before it. The handler gets three writable roots, one git directory and one read-only path.
    GrokPermissionHandlerTest() : base_(fs::canonical(dir_.path())), workspace_(base_ / "workspace")
    {
        fs::create_directories(workspace_ / "src");
        fs::create_directories(workspace_ / "vendor");
        fs::create_directories(base_ / "repo/.git/objects");
        fs::create_directories(base_ / "outside");
        fs::create_directories(base_ / "shared");
        // A link inside the workspace that leads to git metadata outside it; its name gives no
        // hint of that.
        fs::create_directory_symlink(base_ / "repo/.git", workspace_ / "meta");
        pending_subscription_ =
            broker_.on_pending([this](PendingPermissionRequest request) { pending_.push_back(std::move(request)); });
        // Built while "later" does not exist yet.
        handler_ = grok_permission_handler({workspace_, base_ / "shared", base_ / "later"}, {base_ / "repo/.git"},
                                           {workspace_ / "vendor"}, broker_);
    }

    // A null `kind` or `locations` leaves the field unset, which is not the same as an empty
    // array; the cases below try both for the locations.
    static AgentPermissionRequest request(json kind, json locations, std::vector<PermissionOption> options = kOptions)
    {
        AgentPermissionRequest request;
        request.session_id = "s";
        request.request_id = agent_client::AcpRequestId::number(1);
        request.tool_call.tool_call_id = "call";
        if (!kind.is_null())
            request.tool_call.kind = std::move(kind);
        if (!locations.is_null())
            request.tool_call.locations = std::move(locations);
        request.options = std::move(options);
        return request;
    }
    json at(const fs::path& path) const { return json::array({{{"path", path.string()}}}); }

    // What the agent was answered: "select:<id>", "cancel", or nothing yet.
    std::vector<std::string> handle(AgentPermissionRequest request)
    {
        // Shared with the two callbacks, because the responder may be kept after this call while
        // the request waits for the host. The caller gets a copy of the answers given so far.
        auto answers = std::make_shared<std::vector<std::string>>();
        (*handler_)(std::move(request),
                    PermissionResponder([answers](std::string id) { answers->push_back("select:" + id); },
                                        [answers] { answers->push_back("cancel"); }));
        return *answers;
    }

    // Members are destroyed from the bottom up: the handler goes before the broker it was built
    // with, and the subscription before `pending_`, which its callback fills.
    test_support::TempDir dir_;
    fs::path base_;
    fs::path workspace_;
    AgentInteractionBroker broker_{std::make_shared<logging::CapturingMainLog>()};
    std::vector<PendingPermissionRequest> pending_;
    agent_client::UnsubscribeHandle pending_subscription_;
    std::shared_ptr<const agent_client::PermissionHandler> handler_;
};

// Neither file exists yet, so approval must not depend on the target being there. The second path
// lies in an additional root outside the workspace.
TEST_F(GrokPermissionHandlerTest, ApprovesOnceAnEditInsideTheWritableRoots)
{
    for (const auto& path : {workspace_ / "src/new.cpp", base_ / "shared/notes.md"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(handle(request("edit", at(path))), (std::vector<std::string>{"select:once"}));
    }
    EXPECT_TRUE(pending_.empty());
}

TEST_F(GrokPermissionHandlerTest, BringsEveryOtherRequestToTheHostUnchanged)
{
    // The first location alone would be approved; the second is outside, and one such location
    // sends the whole request to the host.
    const auto two = json::array({{{"path", (workspace_ / "a").string()}}, {{"path", (base_ / "outside/b").string()}}});
    struct Case {
        std::string_view name;
        AgentPermissionRequest request;
    };
    // Several paths would pass a simpler check. "meta/objects/x" lies below the workspace by name
    // but leads to repo/.git, "src/../src/x" ends up inside the workspace yet is not approved
    // because of its "..", and VENDOR counts as `vendor` whatever the file system does with case.
    const Case cases[] = {
        {"no one-time approval offered",
         request("edit", at(workspace_ / "src/new.cpp"),
                 {{"always", "Always", "allow_always"}, {"no", "No", "reject_once"}})},
        {".git/config", request("edit", at(workspace_ / ".git/config"))},
        {".GIT/config", request("edit", at(workspace_ / ".GIT/config"))},
        {"sub/.Cursor/rules", request("edit", at(workspace_ / "sub/.Cursor/rules"))},
        {".grok settings", request("edit", at(workspace_ / ".grok/settings.json"))},
        {"git metadata through a link", request("edit", at(workspace_ / "meta/objects/x"))},
        {"inside a read-only path", request("edit", at(workspace_ / "vendor/lib.c"))},
        {"a read-only path in other case", request("edit", at(workspace_ / "VENDOR/lib.c"))},
        {"one location outside", request("edit", two)},
        {"outside entirely", request("edit", at(base_ / "outside/x"))},
        {"a parent component", request("edit", at(workspace_ / "src/../src/x"))},
        {"a read", request("read", at(workspace_ / "src/new.cpp"))},
        {"an execute", request("execute", at(workspace_ / "src/new.cpp"))},
        {"no locations", request("edit", nullptr)},
        {"empty locations", request("edit", json::array())},
        {"a path that is no text", request("edit", json::array({{{"path", 7}}}))},
        {"a relative path", request("edit", json::array({{{"path", "src/new.cpp"}}}))},
        {"a root created later", request("edit", at(base_ / "later/x"))},
    };
    // The directory is created only now, after the fixture built the handler. Although it was
    // named as a root, it must not become writable afterwards.
    fs::create_directories(base_ / "later");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pending_.clear();
        // No answer at all is expected, neither an approval nor a cancel, since the decision now
        // belongs to the host.
        EXPECT_TRUE(handle(c.request).empty());
        ASSERT_EQ(pending_.size(), 1u);
        EXPECT_EQ(pending_[0].tool_call.tool_call_id, "call");
    }
}

// The counterpart to the protected names above: a name that merely contains or extends one, or
// lacks its dot, is approved like any other file.
TEST_F(GrokPermissionHandlerTest, NamesThatOnlyResembleProtectedOnesAreNotProtected)
{
    for (const auto* name : {"x.git", ".gitignore", ".claude-notes", "grok"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(handle(request("edit", at(workspace_ / name))), (std::vector<std::string>{"select:once"}));
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::grok_permission_handler_test
