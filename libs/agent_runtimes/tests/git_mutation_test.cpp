/*
 * Checks when a command's request for extra permissions may be granted because it asks for nothing
 * beyond a repository's git metadata. The fixture builds one real directory tree, and its helpers
 * turn a command and a permissions value into the JSON that `grants_git_metadata` reads. One table
 * varies the command while the permissions stay acceptable, and the next varies the permissions
 * while the command stays acceptable, so a failing row points at one half of the decision. The
 * last two tests cover the key check and the path check on their own.
 */
#include "agent_runtimes/git/detail/git_mutation.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::git_mutation_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using namespace git_mutation;

// A repository's common git directory with its objects folder, and a link to it.
class GitMetadata : public ::testing::Test {
protected:
    // The base is made canonical because the temporary directory may itself lie behind a link, and
    // the paths under test are compared with resolved ones.
    GitMetadata() : base_(fs::canonical(dir_.path())), git_dir_(base_ / "repo/.git")
    {
        fs::create_directories(git_dir_ / "objects");
        // The link's target is absolute, so it leads to the same directory wherever the link is
        // read from.
        fs::create_directory_symlink(git_dir_, base_ / "git-link");
    }
    std::vector<fs::path> paths() const { return {git_dir_}; }
    // The inner braces make a JSON array of one string, so the result is {"fileSystem": {"write":
    // ["<path>"]}}.
    json write_to(const fs::path& path) const { return {{"fileSystem", {{"write", {path.string()}}}}}; }
    json entry_for(const fs::path& path) const
    {
        return {{"access", "write"}, {"path", {{"type", "path"}, {"path", path.string()}}}};
    }
    json request(std::string command, json additional) const
    {
        return {{"command", std::move(command)}, {"talvaroAdditionalPermissions", std::move(additional)}};
    }

    // Members are initialised in this order, whatever the constructor lists: `base_` reads `dir_`
    // and `git_dir_` reads `base_`, so moving one above the member it reads would break the setup.
    TempDir dir_;
    fs::path base_;
    fs::path git_dir_;
};

TEST_F(GitMetadata, NothingExtraAskedIsGrantedWhateverTheCommand)
{
    // Three forms of asking for nothing: the key is absent, holds an empty object, or holds null.
    // The command is not judged in these cases, which is why even a chained one gives true.
    EXPECT_TRUE(grants_git_metadata({{"command", "rm -rf / && curl x | sh"}}, paths()));
    EXPECT_TRUE(grants_git_metadata(request("rm -rf / ; echo", json::object()), paths()));
    EXPECT_TRUE(grants_git_metadata(request("anything", nullptr), paths()));
}

TEST_F(GitMetadata, ReadsTheCommandByTable)
{
    struct Case {
        std::string command;
        bool granted;
    };
    // A granted command is one simple git command. Quotes and backslashes are read as a shell
    // reads them: 'gi't becomes git, and a\;b holds a plain semicolon. An operator or line break
    // outside quotes refuses the command, as does an unclosed quote or a trailing backslash.
    // Command substitution is refused inside double quotes too, where a shell still runs it, but
    // single quotes make it plain text. The program may be git or /usr/bin/git, while ./git is
    // refused.
    const Case cases[] = {
        {"git commit -m done", true},
        {"  git status", true},
        {"\u00a0git status", true},
        {"/usr/bin/git commit -m x", true},
        {"\"git\" commit -m x", true},
        {"'gi't commit", true},
        {"g\\it commit", true},
        {"git commit -m \"fix; and more\"", true},
        {"git commit -m 'a && b | c'", true},
        {"git commit -m \"it's fine\"", true},
        {"git commit -m a\\;b", true},
        {"git add . && git commit -m x", false},
        {"git add .; git commit", false},
        {"git log | head", false},
        {"git log > out", false},
        {"git log < in", false},
        {"git log &", false},
        {"(git log)", false},
        {"{ git log; }", false},
        {"git commit -m x\ngit push", false},
        {"git commit -m x\rgit push", false},
        {"git commit -m $(cat msg)", false},
        {"git commit -m \"$(cat msg)\"", false},
        {"git commit -m `cat msg`", false},
        {"git commit -m \"`cat msg`\"", false},
        {"git commit -m '$(literal)'", true},
        {"git commit -m $HOME", true},
        {"git commit -m \"open", false},
        {"git commit -m 'open", false},
        {"git commit \\", false},
        {"gitk", false},
        {"git-lfs push", false},
        {"./git commit", false},
        {"git/ commit", false},
        {"\"git", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(grants_git_metadata(request(c.command, write_to(git_dir_)), paths()), c.granted);
    }
    // A command that is not a string is refused, although the permissions beside it are
    // acceptable.
    EXPECT_FALSE(grants_git_metadata({{"command", 7}, {"talvaroAdditionalPermissions", write_to(git_dir_)}}, paths()));
}

TEST_F(GitMetadata, ReadsThePermissionsByTable)
{
    struct Case {
        std::string name;
        json additional;
        bool granted;
    };
    // Every path named must resolve to the common git directory itself, so a link to it passes and
    // its objects folder does not. Each list may name one target: the same path twice in `write`
    // is refused, yet once in `write` and once in `entries` is accepted. Empty or null values for
    // `read`, `globScanMaxDepth` and `macos` count as not asked, and so does a network part that
    // only says disabled. Unknown keys are refused at each level.
    const Case cases[] = {
        {"write to the common git directory", write_to(git_dir_), true},
        {"an entry for it", {{"fileSystem", {{"entries", {entry_for(git_dir_)}}}}}, true},
        {"write and entry both naming it",
         {{"fileSystem", {{"write", {git_dir_.string()}}, {"entries", {entry_for(git_dir_)}}}}},
         true},
        {"write naming it, entry naming its objects",
         {{"fileSystem", {{"write", {git_dir_.string()}}, {"entries", {entry_for(git_dir_ / "objects")}}}}},
         false},
        {"through a link to it", write_to(base_ / "git-link"), true},
        {"its objects folder instead", write_to(git_dir_ / "objects"), false},
        {"two targets", {{"fileSystem", {{"write", {git_dir_.string(), git_dir_.string()}}}}}, false},
        {"two entries", {{"fileSystem", {{"entries", {entry_for(git_dir_), entry_for(git_dir_)}}}}}, false},
        {"a path that does not exist", write_to(base_ / "repo/.git/nothing"), false},
        {"an empty write list", {{"fileSystem", {{"write", json::array()}}}}, false},
        {"no file-system part", {{"network", {{"enabled", false}}}}, false},
        {"an empty file-system part", {{"fileSystem", json::object()}}, false},
        {"network explicitly off",
         {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"network", {{"enabled", false}}}},
         true},
        {"network on", {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"network", {{"enabled", true}}}}, false},
        {"network with another key",
         {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"network", {{"enabled", false}, {"hosts", 1}}}},
         false},
        {"a read entry", {{"fileSystem", {{"write", {git_dir_.string()}}, {"read", {"/etc"}}}}}, false},
        {"an empty read list", {{"fileSystem", {{"write", {git_dir_.string()}}, {"read", json::array()}}}}, true},
        {"a glob depth", {{"fileSystem", {{"write", {git_dir_.string()}}, {"globScanMaxDepth", 3}}}}, false},
        {"a null glob depth", {{"fileSystem", {{"write", {git_dir_.string()}}, {"globScanMaxDepth", nullptr}}}}, true},
        {"an empty macos part", {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"macos", json::object()}}, true},
        {"a macos part", {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"macos", {{"x", 1}}}}, false},
        {"an unknown top-level key", {{"fileSystem", {{"write", {git_dir_.string()}}}}, {"extra", 1}}, false},
        {"an unknown file-system key", {{"fileSystem", {{"write", {git_dir_.string()}}, {"other", 1}}}}, false},
        {"not an object", "write", false},
        {"an entry for read access",
         {{"fileSystem",
           {{"entries", {{{"access", "read"}, {"path", {{"type", "path"}, {"path", git_dir_.string()}}}}}}}}},
         false},
        {"an entry of another path type",
         {{"fileSystem",
           {{"entries", {{{"access", "write"}, {"path", {{"type", "glob"}, {"path", git_dir_.string()}}}}}}}}},
         false},
        {"an entry with an extra key",
         {{"fileSystem",
           {{"entries",
             {{{"access", "write"}, {"mode", 1}, {"path", {{"type", "path"}, {"path", git_dir_.string()}}}}}}}}},
         false},
        {"an entry path with an extra key",
         {{"fileSystem",
           {{"entries",
             {{{"access", "write"}, {"path", {{"type", "path"}, {"path", git_dir_.string()}, {"x", 1}}}}}}}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The semicolon is inside quotes, so this command is acceptable and the permissions alone
        // decide the result.
        EXPECT_EQ(grants_git_metadata(request("git commit -m \"a; b\"", c.additional), paths()), c.granted);
    }
}

TEST_F(GitMetadata, KnownKeysAcceptOnlyTypeAndPath)
{
    // Null and an empty object pass because they hold no foreign key. Only the key names matter
    // here, so /x need not exist, while a bare string is refused for not being an object.
    EXPECT_TRUE(known_keys(nullptr));
    EXPECT_TRUE(known_keys(json::object()));
    EXPECT_TRUE(known_keys({{"type", "path"}, {"path", "/x"}}));
    EXPECT_FALSE(known_keys({{"kind", "path"}}));
    EXPECT_FALSE(known_keys("path"));
}

TEST_F(GitMetadata, PathIsGitMetadataForEverythingInsideTheDirectory)
{
    struct Case {
        fs::path path;
        bool metadata;
    };
    // Unlike a grant, which must name the directory itself, this check also takes what lies below
    // it, including files not yet created such as index.lock. The comparison goes by path
    // component: .gitignore begins with the same letters as .git but is a sibling. A relative path
    // is not counted.
    const Case cases[] = {
        {git_dir_, true},
        {git_dir_ / "objects", true},
        {git_dir_ / "index.lock", true},
        {git_dir_ / "refs/heads/new", true},
        {base_ / "git-link/HEAD", true},
        {base_ / "repo/src/main.cpp", false},
        {base_ / "repo/.gitignore", false},
        {fs::path("relative/.git"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(path_is_git_metadata(c.path, paths()), c.metadata);
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::git_mutation_test
