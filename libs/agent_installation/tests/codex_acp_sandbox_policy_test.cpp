#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"
#include "agent_installation/installer/strategies/detail/codex_acp_read_policy.hpp"
#include "agent_runtimes/codex/codex_command.hpp"
#include "installer_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::adjusted_adapter;
using testing::fixture_digests;
using testing::published_adapter;
using testing::sha256_of;

constexpr std::string_view kReadPolicyPassage =
    "} : { sandboxPolicy: addAdditionalDirectoriesToSandboxPolicy(agentMode.sandboxPolicy, additionalDirectories) },";
constexpr std::string_view kTemporaryPassage = "      excludeTmpdirEnvVar: false,\n      excludeSlashTmp: false";

ino_t inode_of(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The digests of `published` as the published file, with the fixture's adjusted digest.
CodexAdapterDigests digests_for(const std::string& published)
{
    return {sha256_of(published), fixture_digests().adjusted};
}

class CodexAdapterPolicyTest : public ::testing::Test {
protected:
    fs::path write_entry(const std::string& content)
    {
        const auto entry = dir_.path() / "dist" / "index.js";
        fs::create_directories(entry.parent_path());
        test_support::write_file(entry, content);
        return entry;
    }
    test_support::TempDir dir_;
};

TEST(CodexAdapterDigestsTest, DefaultToThePublishedArtifactAndTheOneTheCodexLaunchAccepts)
{
    const CodexAdapterDigests digests;
    EXPECT_EQ(digests.published, "733b7521c2a437a34ed016d45a6f46bebff2bac123a172467574ee827db98b99");
    EXPECT_EQ(digests.adjusted, "db878917092a54eb05d609b37a94492d694c3376e9351e7bcae313e32855a719");
    EXPECT_EQ(digests.adjusted, agent_runtimes::codex::kVerifiedCodexAdapterDigest);
}

TEST(CodexAdapterPolicy, AdjustingThePublishedTextYieldsTheAdjustedTextByteForByte)
{
    auto adjusted = codex_acp_sandbox_policy::adjust_policy(published_adapter(), fixture_digests());
    ASSERT_TRUE(adjusted.has_value()) << adjusted.error().display();
    EXPECT_EQ(*adjusted, adjusted_adapter());
    EXPECT_EQ(codex_acp_sandbox_policy::digest(*adjusted), fixture_digests().adjusted);
}

TEST_F(CodexAdapterPolicyTest, ApplyRewritesThePublishedFileOnceAndASecondRunChangesNothing)
{
    const auto entry = write_entry(published_adapter());
    EXPECT_FALSE(codex_acp_sandbox_policy::is_adjusted(entry, fixture_digests()));
    ASSERT_TRUE(codex_acp_sandbox_policy::apply(entry, fixture_digests()));
    EXPECT_EQ(test_support::read_file(entry), adjusted_adapter());
    EXPECT_TRUE(codex_acp_sandbox_policy::is_adjusted(entry, fixture_digests()));
    EXPECT_EQ(test_support::file_mode(entry), 0644u);
    // Only the entry file is left: the temporary that was renamed over it is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    const auto inode = inode_of(entry);
    ASSERT_TRUE(codex_acp_sandbox_policy::apply(entry, fixture_digests()));
    EXPECT_EQ(inode_of(entry), inode);
    EXPECT_EQ(test_support::read_file(entry), adjusted_adapter());
}

TEST_F(CodexAdapterPolicyTest, RefusesEveryOtherArtifactAndLeavesItAsItWas)
{
    std::string once = published_adapter();
    once.erase(once.find(kTemporaryPassage), kTemporaryPassage.size());
    std::string twice_read_policy = published_adapter() + std::string(kReadPolicyPassage) + "\n";
    std::string no_read_policy = published_adapter();
    no_read_policy.erase(no_read_policy.find(kReadPolicyPassage), kReadPolicyPassage.size());
    const std::string not_utf8 = published_adapter() + "\xff\xfe";
    struct Case {
        std::string_view label;
        std::string content;
        CodexAdapterDigests digests;
        std::string_view error;
    };
    const Case cases[] = {
        {"another version", published_adapter() + "// 2.7.0\n", fixture_digests(), kUnrecognizedAdapterMessage},
        {"the temporary passage once", once, digests_for(once), kUnrecognizedAdapterMessage},
        {"the read policy passage twice", twice_read_policy, digests_for(twice_read_policy),
         codex_acp_read_policy::kReadPolicyTargetMessage},
        {"no read policy passage", no_read_policy, digests_for(no_read_policy),
         codex_acp_read_policy::kReadPolicyTargetMessage},
        {"not UTF-8", not_utf8, digests_for(not_utf8), kUnrecognizedAdapterMessage},
        {"a result the launch would refuse",
         published_adapter(),
         {fixture_digests().published, std::string(64, 'a')},
         kUnrecognizedAdapterMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto entry = write_entry(c.content);
        const auto inode = inode_of(entry);
        auto applied = codex_acp_sandbox_policy::apply(entry, c.digests);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error().message, c.error);
        EXPECT_EQ(test_support::read_file(entry), c.content);
        EXPECT_EQ(inode_of(entry), inode);
    }
}

TEST_F(CodexAdapterPolicyTest, AMissingEntryFileFailsWithTheOperatingSystemsText)
{
    auto applied = codex_acp_sandbox_policy::apply(dir_.path() / "missing.js", fixture_digests());
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind, CodexAdapterPolicyError::Kind::File);
    EXPECT_NE(applied.error().message.find("No such file or directory"), std::string::npos);
}

TEST(CodexAdapterPolicy, AdjustPolicyChecksTheDigestItself)
{
    auto adjusted = codex_acp_sandbox_policy::adjust_policy(published_adapter() + " ", fixture_digests());
    ASSERT_FALSE(adjusted.has_value());
    EXPECT_EQ(adjusted.error().message, kUnrecognizedAdapterMessage);
    auto short_digest = codex_acp_sandbox_policy::adjust_policy("", {"", fixture_digests().adjusted});
    EXPECT_FALSE(short_digest.has_value());
}

TEST(CodexAdapterPolicy, ReplaceExactCountsNonOverlappingOccurrencesLeftToRight)
{
    struct Case {
        std::string_view text;
        std::string_view passage;
        std::size_t required;
        std::optional<std::string_view> result;
    };
    const Case cases[] = {
        {"a-b-a", "a", 2, "X-b-X"},      {"aaa", "aa", 1, "Xa"}, {"aaaa", "aa", 2, "XX"},
        {"a-b-a", "a", 1, std::nullopt}, {"b", "a", 0, "b"},     {"b", "a", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.passage));
        auto replaced = codex_acp_sandbox_policy::replace_exact(c.text, c.passage, "X", c.required);
        if (c.result) {
            ASSERT_TRUE(replaced.has_value());
            EXPECT_EQ(*replaced, *c.result);
        } else {
            ASSERT_FALSE(replaced.has_value());
            EXPECT_EQ(replaced.error().message, kUnrecognizedAdapterMessage);
        }
    }
}

TEST(CodexReadPolicy, ReplacesTheOnePassageAndRefusesZeroOrTwo)
{
    const std::string one = "x\n" + std::string(kReadPolicyPassage) + "\ny";
    auto replaced = codex_acp_read_policy::apply(one);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, "x\n} : {}, // Preserve the thread's configured permission profile.\ny");
    for (const std::string& text : {std::string("x"), one + one}) {
        auto refused = codex_acp_read_policy::apply(text);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "Codex ACP read policy target is missing or ambiguous");
    }
}

}  // namespace
}  // namespace talvaro::agent_installation
