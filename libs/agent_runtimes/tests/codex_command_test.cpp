#include "agent_runtimes/codex/codex_command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::agent_runtimes::codex::codex_command_test {
namespace {

namespace fs = std::filesystem;
using agent_client::AcpProcessCommand;
using agent_client::AgentClientErrorCode;

// SHA-256 of "abc" and of the empty text.
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ResolveCodexCommand, NamesTheAdapterScriptOnlyWhenItIsARegularFile)
{
    test_support::TempDir root("codex-command");
    const auto entry = root.path() / "agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js";
    EXPECT_FALSE(resolve_codex_command(root.path(), "/opt/node/bin/node").has_value());

    fs::create_directories(entry);
    EXPECT_FALSE(resolve_codex_command(root.path(), "/opt/node/bin/node").has_value());

    fs::remove(entry);
    test_support::write_file(entry, "adapter");
    const auto command = resolve_codex_command(root.path(), "/opt/node/bin/node");
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, "/opt/node/bin/node");
    EXPECT_EQ(command->arguments, std::vector<std::string>{entry.string()});
}

TEST(IsVerifiedCodexAdapter, ComparesTheWholeContentsDigest)
{
    EXPECT_EQ(kVerifiedCodexAdapterDigest, "db878917092a54eb05d609b37a94492d694c3376e9351e7bcae313e32855a719");
    EXPECT_TRUE(is_verified_codex_adapter("abc", kAbcDigest));
    EXPECT_TRUE(is_verified_codex_adapter("", kEmptyDigest));
    EXPECT_FALSE(is_verified_codex_adapter("abc ", kAbcDigest));
    EXPECT_FALSE(is_verified_codex_adapter("ab", kAbcDigest));
    // Upper-case digits name the same number but are not the pinned text.
    EXPECT_FALSE(is_verified_codex_adapter("abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(is_verified_codex_adapter("abc"));
}

TEST(VerifyCodexCommand, AcceptsOnlyTheOneVerifiedScript)
{
    test_support::TempDir root("codex-verify");
    const auto verified = root.path() / "verified.js";
    const auto other = root.path() / "other.js";
    test_support::write_file(verified, "abc");
    test_support::write_file(other, "abd");
    fs::create_symlink(verified, root.path() / "link.js");
    const std::string refusal(kUnverifiedCodexAdapterMessage);
    EXPECT_EQ(refusal, "Codex requires the verified Talvaro sandbox adapter. Reinstall its managed runtime.");

    // The pinned digest with its last digit changed, and cut short by one digit.
    std::string changed(kAbcDigest);
    changed.back() = changed.back() == 'd' ? 'e' : 'd';
    const std::string cut(kAbcDigest.substr(0, kAbcDigest.size() - 1));
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::optional<std::string> error;
        std::string_view digest = kAbcDigest;
    };
    const Case cases[] = {
        {"the verified script against a digest with its last digit changed", {verified.string()}, refusal, changed},
        {"the verified script against a digest cut short", {verified.string()}, refusal, cut},
        {"the verified script", {verified.string()}, std::nullopt},
        {"no argument", {}, refusal},
        {"a second argument", {verified.string(), "--flag"}, refusal},
        {"another script", {other.string()}, refusal},
        {"a missing script",
         {(root.path() / "missing.js").string()},
         "open " + (root.path() / "missing.js").string() + ": No such file or directory (os error 2)"},
        {"a link to the verified script",
         {(root.path() / "link.js").string()},
         "open " + (root.path() / "link.js").string() + ": Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_codex_command(AcpProcessCommand("/opt/node/bin/node", c.arguments), c.digest);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << result.error().display();
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), *c.error);
        EXPECT_EQ(result.error().code(), AgentClientErrorCode::UnavailableRuntime);
        EXPECT_TRUE(result.error().is_local_failure());
    }
    // With the built-in digest a fixture is never the adapter.
    EXPECT_FALSE(verify_codex_command(AcpProcessCommand("/opt/node/bin/node", {verified.string()})).has_value());
}

TEST(VerifyCodexCommand, AnUnreadableScriptKeepsTheFileErrorAsItsCause)
{
    test_support::TempDir root("codex-command-cause");
    const auto missing = root.path() / "missing.js";
    const auto unread = verify_codex_command(AcpProcessCommand("/opt/node/bin/node", {missing.string()}), kAbcDigest);
    ASSERT_FALSE(unread.has_value());
    ASSERT_NE(unread.error().cause(), nullptr);
    const auto* file = std::get_if<core::FileError>(unread.error().cause());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->error_number, ENOENT);
    EXPECT_EQ(file->path, missing);
    EXPECT_EQ(unread.error().process_cause(), nullptr);

    // A refusal of our own has no lower failure behind it.
    const auto refused = verify_codex_command(AcpProcessCommand("/opt/node/bin/node", {}), kAbcDigest);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().cause(), nullptr);
}

}  // namespace
}  // namespace talvaro::agent_runtimes::codex::codex_command_test
