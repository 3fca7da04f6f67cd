#include "agent_runtimes/codex/detail/codex_permission_handler.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "permission_request_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::codex::codex_permission_handler_test {
namespace {

using namespace permission_request_support;

// A canonical workspace holding a repository, a shared directory beside it, and a place outside
// both that a link in the workspace leads to.
class CodexPolicy : public ::testing::Test {
protected:
    CodexPolicy()
    {
        fs::create_directories(workspace_ / "src");
        fs::create_directories(git_dir_ / "objects");
        fs::create_directories(shared_);
        fs::create_directories(base_ / "outside");
        fs::create_directory_symlink(base_ / "outside", workspace_ / "out");
    }
    std::string in(const std::string& relative) const { return (workspace_ / relative).string(); }
    std::vector<fs::path> roots() const { return {workspace_, shared_}; }
    std::vector<fs::path> git_paths() const { return {git_dir_}; }

    static AgentPermissionRequest request(std::optional<json> kind, std::optional<json> raw_input)
    {
        auto request = tool_call_request(std::move(kind), std::move(raw_input));
        request.tool_call.title = "Run";
        return request;
    }
    static json change(const std::string& path, const std::string& type, std::optional<json> move_path = std::nullopt)
    {
        json kind = {{"type", type}};
        if (move_path)
            kind["move_path"] = *move_path;
        return {{"path", path}, {"kind", kind}};
    }
    static AgentPermissionRequest edit(json changes)
    {
        return request(json("edit"), json{{"talvaroFileChanges", std::move(changes)}});
    }
    json command(const std::string& text, const std::string& cwd) const
    {
        return {{"command", text}, {"cwd", cwd}, {"talvaroNetworkApproval", false}};
    }
    json git_write() const { return {{"fileSystem", {{"write", {git_dir_.string()}}}}}; }

    test_support::TempDir dir_{"codex-policy"};
    fs::path base_ = fs::canonical(dir_.path());
    fs::path workspace_ = base_ / "workspace";
    fs::path git_dir_ = workspace_ / "repo/.git";
    fs::path shared_ = base_ / "shared";
};

TEST_F(CodexPolicy, PermittedRootsAnswersByTable)
{
    auto with = [](json raw, const char* key, json value) {
        raw[key] = std::move(value);
        return raw;
    };
    auto without = [](json raw, const char* key) {
        raw.erase(key);
        return raw;
    };
    const json inside = command("npm test", in("src"));
    struct Case {
        std::string name;
        AgentPermissionRequest request;
        bool permitted;
    };
    const Case cases[] = {
        // File changes.
        {"added file inside", edit({change(in("src/new.ts"), "add")}), true},
        {"deleted file inside", edit({change(in("src/old.ts"), "delete")}), true},
        {"update without move_path", edit({change(in("src/a.ts"), "update")}), true},
        {"update with move_path null", edit({change(in("src/a.ts"), "update", json(nullptr))}), true},
        {"update moved inside", edit({change(in("src/a.ts"), "update", json(in("src/b.ts")))}), true},
        {"update moved into the shared directory",
         edit({change(in("src/a.ts"), "update", json((shared_ / "b.ts").string()))}), true},
        {"file in the shared directory", edit({change((shared_ / "n.md").string(), "add")}), true},
        {"update moved outside", edit({change(in("src/a.ts"), "update", json((base_ / "outside/b").string()))}), false},
        {"update moved through a link outside", edit({change(in("src/a.ts"), "update", json(in("out/b")))}), false},
        {"update with a move_path that is no text", edit({change(in("src/a.ts"), "update", json(3))}), false},
        {"rename type", edit({change(in("src/a.ts"), "rename")}), false},
        {"type that is no text", edit({{{"path", in("src/a.ts")}, {"kind", {{"type", 1}}}}}), false},
        {"no kind object", edit({{{"path", in("src/a.ts")}}}), false},
        {"path outside", edit({change((base_ / "outside/x").string(), "add")}), false},
        {"path through a link outside", edit({change(in("out/x"), "add")}), false},
        {"relative path", edit({change("src/a.ts", "add")}), false},
        {"dot-dot path", edit({change(in("src/../src/a.ts"), "add")}), false},
        {"one good and one bad change",
         edit({change(in("src/a.ts"), "add"), change((base_ / "outside/x").string(), "add")}), false},
        {"entry that is no object", edit({json("src/a.ts")}), false},
        {"empty change list", edit(json::array()), false},
        {"change list that is no array", edit(json::object()), false},
        {"edit without raw input", request(json("edit"), std::nullopt), false},
        {"edit with only locations", request(json("edit"), json{{"locations", {in("src/a.ts")}}}), false},
        // Commands.
        {"command inside, network off", request(json("execute"), inside), true},
        {"command in the shared directory", request(json("execute"), command("ls", shared_.string())), true},
        {"network approval absent", request(json("execute"), without(inside, "talvaroNetworkApproval")), false},
        {"network approval true", request(json("execute"), with(inside, "talvaroNetworkApproval", true)), false},
        {"network approval as text", request(json("execute"), with(inside, "talvaroNetworkApproval", "false")), false},
        {"cwd outside", request(json("execute"), command("ls", (base_ / "outside").string())), false},
        {"cwd through a link outside", request(json("execute"), command("ls", in("out"))), false},
        {"cwd absent", request(json("execute"), without(inside, "cwd")), false},
        {"command that is no text", request(json("execute"), with(inside, "command", json::array({"ls"}))), false},
        {"command absent", request(json("execute"), without(inside, "command")), false},
        {"git commit asking to write the git directory",
         request(json("execute"),
                 with(command("git commit -m \"a; b\"", in("repo")), "talvaroAdditionalPermissions", git_write())),
         true},
        {"empty additional permissions",
         request(json("execute"), with(inside, "talvaroAdditionalPermissions", json::object())), true},
        {"other command asking to write the git directory",
         request(json("execute"), with(command("rm -rf x", in("repo")), "talvaroAdditionalPermissions", git_write())),
         false},
        {"git chained with another command",
         request(
             json("execute"),
             with(command("git add . && git commit -m x", in("repo")), "talvaroAdditionalPermissions", git_write())),
         false},
        {"execute without raw input", request(json("execute"), std::nullopt), false},
        // Other kinds.
        {"read", request(json("read"), inside), false},
        {"fetch", request(json("fetch"), inside), false},
        {"kind that is no text", request(json(7), inside), false},
        {"no kind", request(std::nullopt, inside), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(permitted_roots(c.request, roots(), git_paths()), c.permitted);
    }
}

// What reached the agent: "select:<id>" or "cancel", in order.
struct AgentSide {
    std::shared_ptr<std::vector<std::string>> answers = std::make_shared<std::vector<std::string>>();

    PermissionResponder responder() const
    {
        return PermissionResponder([answers = answers](std::string id) { answers->push_back("select:" + id); },
                                   [answers = answers] { answers->push_back("cancel"); });
    }
};

class CodexHandler : public CodexPolicy {
protected:
    CodexHandler()
    {
        subscription_ =
            broker_.on_pending([this](PendingPermissionRequest request) { pending_.push_back(std::move(request)); });
    }
    std::shared_ptr<const agent_client::PermissionHandler> handler(bool with_broker = true)
    {
        return codex_permission_handler_with_git(roots(), git_paths(),
                                                 with_broker ? std::optional(broker_) : std::nullopt);
    }

    AgentInteractionBroker broker_{std::make_shared<logging::CapturingMainLog>()};
    std::vector<PendingPermissionRequest> pending_;
    agent_client::UnsubscribeHandle subscription_;
    AgentSide agent_;
};

TEST_F(CodexHandler, TitlesACommandAndBringsItToTheHost)
{
    (*handler())(request(json("execute"), command("npm test", in("src"))), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    EXPECT_EQ(pending_[0].tool_call.title, std::optional<std::string>("Execute `npm test`"));
    EXPECT_TRUE(agent_.answers->empty());
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"select:once"});
}

TEST_F(CodexHandler, KeepsTheTitleOfAFileChange)
{
    auto change_request = edit({change(in("src/new.ts"), "add")});
    change_request.tool_call.title = "Edit files";
    (*handler())(change_request, agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    EXPECT_EQ(pending_[0].tool_call.title, std::optional<std::string>("Edit files"));
}

TEST_F(CodexHandler, CancelsWhatLiesOutsideWithoutAskingTheHost)
{
    const auto h = handler();
    (*h)(request(json("execute"), command("ls", (base_ / "outside").string())), agent_.responder());
    (*h)(edit({change((base_ / "outside/x").string(), "add")}), agent_.responder());
    (*h)(request(json("execute"), std::nullopt), agent_.responder());
    EXPECT_EQ(*agent_.answers, (std::vector<std::string>{"cancel", "cancel", "cancel"}));
    EXPECT_TRUE(pending_.empty());

    // Without a broker nothing reaches the Host, however well the request checks out.
    (*handler(false))(request(json("execute"), command("npm test", in("src"))), agent_.responder());
    EXPECT_EQ(agent_.answers->back(), "cancel");
    EXPECT_TRUE(pending_.empty());
}

TEST_F(CodexHandler, AnApprovalAfterTheDirectoryBecameALinkOutsideIsCancelled)
{
    (*handler())(edit({change(in("src/new.ts"), "add")}), agent_.responder());
    ASSERT_EQ(pending_.size(), 1u);
    fs::remove_all(workspace_ / "src");
    fs::create_directory_symlink(base_ / "outside", workspace_ / "src");
    EXPECT_TRUE(broker_.submit(pending_[0].id, "once"));
    EXPECT_EQ(*agent_.answers, std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace talvaro::agent_runtimes::codex::codex_permission_handler_test
