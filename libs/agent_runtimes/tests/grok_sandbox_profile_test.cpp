/*
 * Checks the text of the sandbox profile and how it replaces what is already on disk. Paths are
 * first tested for a literal spelling, read-only entries are reduced to directories and compared
 * with the writable ones, and the result is held against a golden copy. For an existing
 * sandbox.toml two steps work in order: migrate_profile rewrites forms it recognises and leaves
 * the rest, then install_profile creates a missing file or accepts an identical one, and refuses
 * anything else.
 */
#include "agent_runtimes/grok/detail/grok_sandbox_profile.hpp"
#include "grok_test_support.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace talvaro::agent_runtimes::grok_test {
namespace {

using namespace grok;
using test_support::read_file;
using test_support::write_file;

// The paths are built from root_, which the base class has already set by the time these members
// are initialised. The directories really exist, because whether a path is a directory, a file or
// missing decides how it is treated.
class GrokProfileTest : public GrokHomeTest {
protected:
    GrokProfileTest() : temporary_(root_ / "app-tmp"), shared_(root_ / "shared/project"), tools_(root_ / "tools")
    {
        fs::create_directories(temporary_);
        fs::create_directories(shared_);
        fs::create_directories(tools_);
        fs::create_directories(shared_ / "inner");
        write_file(tools_ / "tool.sh", "x");
    }

    // Takes the read-only list first, whereas profile below takes the writable list first.
    // Swapping them compiles for neither mistake in types, but the order is easy to misread.
    std::string expected_profile(const std::vector<std::string>& read_only,
                                 const std::vector<std::string>& writable) const
    {
        // Items are joined by a bare comma, and the comparison is byte for byte, so the separator
        // is part of the expected form. An empty list yields an empty text.
        const auto quoted = [](const std::vector<std::string>& texts) {
            std::string items;
            for (const auto& text : texts)
                items += (items.empty() ? "" : ",") + nlohmann::json(text).dump();
            return items;
        };
        auto text = replace_all(golden("sandbox.toml"), "@HOME@", home_.string());
        text = replace_all(text, "@TMP@", temporary_.string());
        text = replace_all(text, "@READ_ONLY@", quoted(read_only));
        return replace_all(text, "@READ_WRITE@", quoted(writable));
    }
    std::string profile(const std::vector<fs::path>& writable, const std::vector<fs::path>& read_only) const
    {
        // value() throws on a refusal, so a test that uses this helper with a path that is refused
        // ends there.
        return grok_sandbox_profile(home_, temporary_, writable, read_only).value();
    }

    fs::path temporary_;
    fs::path shared_;
    fs::path tools_;
};

TEST(GrokProjectDenials, AreTheTwoGrokPatternsAndTheTwentySixSkillPatterns)
{
    EXPECT_EQ(grok_project_denials(), (std::vector<std::string>{"**/.grok", "**/.grok/**"}));
    const auto skills = grok_skill_project_denials();
    ASSERT_EQ(skills.size(), 26u);
    // "skills?*" needs at least one character after "skills", so it catches "skills-old" but not
    // "skills" itself.
    EXPECT_EQ(std::vector<std::string>(skills.begin(), skills.begin() + 4),
              (std::vector<std::string>{"**/.grok/skills?*/**", "**/.grok/skills?*", "**/.agents/**", "**/.agents"}));
    // Matches below a folder whose name starts with s and goes on with something other than k,
    // such as "sessions". It needs two characters, which is why the bare name "s" has its own
    // entry.
    EXPECT_EQ(skills[6], "**/.grok/s[!k]*/**");
    EXPECT_EQ(skills[9], "**/.grok/s");
    // The same scheme further along the word: "skillet" is caught, "skills" is not because of the
    // excluded s, and "skill" alone needs the separate last entry.
    EXPECT_EQ(skills[22], "**/.grok/skill[!s]*/**");
    EXPECT_EQ(skills[25], "**/.grok/skill");
}

TEST(GrokLiteralPath, RefusesWhatGrokWouldReadAsAPattern)
{
    // The byte 0xff cannot occur in UTF-8, and this case has its own message apart from the one
    // for patterns.
    const std::string not_utf8 = "/a/\xff";
    struct Case {
        std::string path;
        std::optional<std::string_view> error;
    };
    // A blank inside a path is fine while one at the end is refused, and the no-break space counts
    // as a blank there too. Non-ASCII letters pass as long as they are valid UTF-8.
    const Case cases[] = {
        {"/plain/dir", std::nullopt},
        {"/with space/inside", std::nullopt},
        {"/unicode/caf\xc3\xa9", std::nullopt},
        {"relative/dir", "Grok sandbox path cannot be represented as a literal path"},
        {"/trailing/blank ", "Grok sandbox path cannot be represented as a literal path"},
        {"/trailing/nbsp\xc2\xa0", "Grok sandbox path cannot be represented as a literal path"},
        {"/star/*", "Grok sandbox path cannot be represented as a literal path"},
        {"/question?", "Grok sandbox path cannot be represented as a literal path"},
        {"/bracket[x", "Grok sandbox path cannot be represented as a literal path"},
        {"/back\\slash", "Grok sandbox path cannot be represented as a literal path"},
        {not_utf8, "Grok sandbox requires UTF-8 paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto literal = literal_path(c.path);
        if (!c.error) {
            // An accepted path comes back unchanged; nothing is escaped.
            EXPECT_EQ(literal.value(), c.path);
        } else {
            ASSERT_FALSE(literal);
            EXPECT_EQ(literal.error().message, *c.error);
        }
    }
}

TEST_F(GrokProfileTest, TheProfileEqualsTheGoldenCopy)
{
    fs::create_directories(root_ / "ro");
    write_file(root_ / "ro/one.txt", "1");
    write_file(root_ / "ro/two.txt", "2");
    // Both files stand for their directory, so one.txt and two.txt give a single ro. The missing
    // file likewise becomes its parent, missing, although that does not exist either. tools_ is a
    // directory and stays itself, and the order of first appearance is kept.
    const auto text = profile({shared_}, {root_ / "ro/one.txt", root_ / "ro/two.txt", root_ / "missing/file", tools_});
    EXPECT_EQ(
        text,
        expected_profile({(root_ / "ro").string(), (root_ / "missing").string(), tools_.string()}, {shared_.string()}));
    // TOML reads the JSON lists as arrays of strings.
    const auto document = toml::parse(text);
    EXPECT_EQ(document["profiles"]["talvaro"]["deny"].as_array()->size(), 23u);
    EXPECT_EQ(document["profiles"]["talvaro"]["extends"].value<std::string>(), "strict");
    EXPECT_EQ(profile({}, {}), expected_profile({}, {}));
}

TEST_F(GrokProfileTest, ReadOnlyPathsThatWouldCoverAWritableRootAreRefused)
{
    // The refusal runs one way. A read-only path may lie inside a writable root, as inner does,
    // but may not contain one. shared/file does not exist, so it is widened to its parent, shared,
    // which holds the writable project directory.
    struct Case {
        std::string_view name;
        std::vector<fs::path> writable;
        std::vector<fs::path> read_only;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"a parent of a shared directory", {shared_}, {root_ / "shared"}, "Grok path would consume a writable root"},
        {"a file beside a shared directory",
         {shared_},
         {root_ / "shared/file"},
         "Grok path would consume a writable root"},
        {"a path inside a shared directory", {shared_}, {shared_ / "inner"}, std::nullopt},
        {"the root", {}, {"/"}, std::nullopt},
        {"a shared directory with a bracket",
         {root_ / "a[1]"},
         {},
         "Grok sandbox path cannot be represented as a literal path"},
        {"a shared directory with a star",
         {root_ / "a*"},
         {},
         "Grok sandbox path cannot be represented as a literal path"},
        {"a socket", {}, {"/dev/null"}, "Grok protected path type is unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The directories with a bracket and a star are not created, so their spelling alone
        // decides. /dev/null is a character device, neither a directory nor a regular file, and
        // has a message of its own.
        const auto built = grok_sandbox_profile(home_, temporary_, c.writable, c.read_only);
        if (!c.error) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(built.has_value()) << built.error().message;
        } else {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().message, *c.error);
        }
    }
}

TEST_F(GrokProfileTest, HostToolDirectoriesHoldingASharedDirectoryOrBeingFilesAreLeftOut)
{
    auto policy = GrokHomeTest::policy();
    policy.shared_directories = {shared_};
    policy.read_only_paths = {root_ / "ro"};
    // Only tools_ survives: shared contains the shared directory, tool.sh is a file, absent does
    // not exist, and the last one is the shared directory itself.
    policy.host_tool_paths = {tools_, root_ / "shared", tools_ / "tool.sh", root_ / "absent", shared_};
    // The policy's own read-only path comes first and is kept although ro does not exist; the
    // filter applies to the host tools.
    EXPECT_EQ(grok_read_only_paths(policy), (std::vector<fs::path>{root_ / "ro", tools_}));
}

TEST(GrokSessionPaths, AreTheLinesThatAreLeftOut)
{
    // The two list lines go whatever they contain, and each remaining line ends in a newline, even
    // "c", which had none. Two profiles that differ only in these lists therefore become equal.
    EXPECT_EQ(without_session_paths("a\nread_only = [1]\nb\nread_write = []\nc"), "a\nb\nc\n");
    EXPECT_EQ(without_session_paths(""), "");
}

// Each form this application wrote earlier, made from the current profile as it differed.
class GrokProfileMigration : public GrokProfileTest {
protected:
    // Gives the path in the quoted form in which it stands in the profile's lists, so that entries
    // can be found and replaced as text.
    std::string j(std::string_view name) const { return nlohmann::json((home_ / name).string()).dump(); }
    std::string current() const { return profile({shared_}, {tools_}); }
    // Replaces the first occurrence. A missing text is reported and then makes replace throw, so a
    // change in the profile's wording cannot silently turn a case into the unmodified profile.
    // EXPECT is used because ASSERT needs a function that returns void.
    std::string with(std::string text, std::string_view what, std::string_view by) const
    {
        const auto at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return text.replace(at, what.size(), by);
    }
    // Expects the lists that current() writes, tools_ and shared_, so it can be applied once to a
    // text and not a second time.
    std::string other_session_lists(std::string text) const
    {
        text = with(text, "read_only = [" + nlohmann::json(tools_.string()).dump() + "]", "read_only = [\"/old/ro\"]");
        return with(text, "read_write = [" + nlohmann::json(shared_.string()).dump() + "]", "read_write = []");
    }
    std::string without_newer_entries(std::string text) const
    {
        for (const auto* name : {"commands", "bundled", "workflows", "rules"})
            text = with(text, "," + j(name), "");
        return text;
    }
    // The same directories and lists as current(), with the skill patterns in place of the two
    // general ones.
    std::string skill_denials() const
    {
        return grok_sandbox_profile_with_project_denials(home_, temporary_, {shared_}, {tools_},
                                                         grok_skill_project_denials())
            .value();
    }
};

TEST_F(GrokProfileMigration, EveryOlderFormIsReplacedByTheCurrentProfile)
{
    // Puts two entries in front of plugins, so "plugins" becomes
    // "managed_config.toml","requirements.toml","plugins" with full paths. The next text builds on
    // this one and adds config.toml before them.
    const auto managed =
        with(current(), j("plugins"), j("managed_config.toml") + "," + j("requirements.toml") + "," + j("plugins"));
    const auto with_config = with(managed, j("managed_config.toml"), j("config.toml") + "," + j("managed_config.toml"));
    const auto skills_denied = skill_denials();
    struct Case {
        std::string_view name;
        std::string old_text;
    };
    const Case cases[] = {
        {"the current profile", current()},
        {"other session lists", other_session_lists(current())},
        {"managed and requirements denied", other_session_lists(managed)},
        {"config, managed and requirements denied", with_config},
        {"before commands, bundled, workflows and rules", other_session_lists(without_newer_entries(current()))},
        {"the skill project denials", skills_denied},
        {"the skill denials with other lists", other_session_lists(skills_denied)},
        {"the skill denials with managed files",
         with(skills_denied, j("plugins"),
              j("managed_config.toml") + "," + j("requirements.toml") + "," + j("plugins"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home_ / "sandbox.toml", c.old_text);
        // The older skill form is handed in as a complete profile text, while the other forms are
        // recognised from the current one.
        ASSERT_TRUE(migrate_profile(home_, current(), {skills_denied}).has_value());
        EXPECT_EQ(read_file(home_ / "sandbox.toml"), current());
        // Installation compares exactly, so its success shows that the migrated file is accepted
        // at once.
        EXPECT_TRUE(install_profile(home_ / "sandbox.toml", current()).has_value());
    }
}

TEST_F(GrokProfileMigration, AnyOtherProfileStaysAndIsRefused)
{
    const auto refused = [&](std::string_view name, const std::string& text) {
        SCOPED_TRACE(name);
        write_file(home_ / "sandbox.toml", text);
        // Migration reports success for a file it does not recognise; the refusal comes from the
        // installation after it. The text is checked after both steps, since neither may touch it.
        ASSERT_TRUE(migrate_profile(home_, current(), {skill_denials()}).has_value());
        EXPECT_EQ(read_file(home_ / "sandbox.toml"), text);
        const auto installed = install_profile(home_ / "sandbox.toml", current());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message, "Grok sandbox profile differs from Talvaro's required policy");
        EXPECT_EQ(read_file(home_ / "sandbox.toml"), text);
    };
    refused("a comment line added", "# mine\n" + current());
    refused("a comment at the end", current() + "# mine\n");
    // The changed line is outside the two session lists, so it is not excused as a difference
    // between sessions.
    refused("network allowed", with(current(), "restrict_network = true", "restrict_network = false"));
    refused("a denial removed", with(current(), ",\"**/.claude\"", ""));
    refused("another profile", "[profiles.\"other\"]\nread_only = []\nread_write = []\n");
    refused("not TOML", "[profiles.\"talvaro\"\n");
    // With its list lines left out this text equals the current profile, so the type of the list's
    // items has to be checked as well.
    refused("read_only not texts",
            with(current(), "read_only = [" + nlohmann::json(tools_.string()).dump() + "]", "read_only = [1]"));
    // An existing empty file is not treated as a missing one, which would be created.
    refused("empty", "");
    // Only the current denials are recognised without the newer entries.
    refused("the skill denials before the newer entries", without_newer_entries(skill_denials()));
}

TEST_F(GrokProfileMigration, ALinkInPlaceOfTheProfileIsNeitherFollowedNorReplaced)
{
    // The target holds exactly the wanted profile. Comparing the content through the link would
    // succeed, so the refusal shows that the link itself is noticed.
    write_file(root_ / "elsewhere.toml", current());
    fs::create_symlink(root_ / "elsewhere.toml", home_ / "sandbox.toml");
    ASSERT_TRUE(migrate_profile(home_, current(), {}).has_value());
    EXPECT_TRUE(fs::is_symlink(home_ / "sandbox.toml"));
    const auto installed = install_profile(home_ / "sandbox.toml", current());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Grok sandbox profile differs from Talvaro's required policy");
}

TEST_F(GrokProfileTest, InstallCreatesTheProfileOnceAndCompletely)
{
    const auto path = home_ / "sandbox.toml";
    ASSERT_TRUE(install_profile(path, "P\n").has_value());
    EXPECT_EQ(read_file(path), "P\n");
    EXPECT_TRUE(install_profile(path, "P\n").has_value());
    // A different text is refused and the first one stays: installation does not overwrite.
    EXPECT_FALSE(install_profile(path, "Q\n").has_value());
    EXPECT_EQ(read_file(path), "P\n");
    // Nothing but the profile is left in the home.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1);

    // Many creators at once: one creates it, every one finds it whole.
    fs::remove(path);
    // Large enough that a file visible while still being written could be read in part. A thread
    // that found such a part would see a differing text and fail, and the count would stay below
    // eight.
    const std::string big(256 * 1024, 'x');
    std::vector<std::jthread> creators;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 8; ++i)
        creators.emplace_back([&] {
            if (install_profile(path, big))
                ++succeeded;
        });
    // Destroying the jthreads joins them, so the count is final when it is read.
    creators.clear();
    EXPECT_EQ(succeeded.load(), 8);
}

}  // namespace
}  // namespace talvaro::agent_runtimes::grok_test
