/*
 * Builds the sandbox profile text and puts it on disk as one file. grok_sandbox_profile turns the
 * caller's paths into TOML lines of fixed order, with each path checked by literal_path so that it
 * cannot act as a pattern. migrate_profile replaces a file whose text, session lists aside, equals
 * a form computed from the current profile, and install_profile creates the file or compares it
 * byte for byte. Migration has to run first, since install_profile refuses an existing text that
 * differs. Only the file itself carries state from one call to the next.
 */
#include "agent_runtimes/grok/detail/grok_sandbox_profile.hpp"

#include "agent_runtimes/grok/detail/grok_io.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace talvaro::agent_runtimes::grok {

namespace sandbox_profile_impl {
namespace {

namespace fs = std::filesystem;
using agent_client::IoError;

// The order is part of the profile text. recognised_forms puts older entries in front of "plugins"
// and removes others together with the comma before them, so a name it removes must not become the
// first entry of the array.
constexpr std::array<std::string_view, 10> kDeniedHomeNames = {
    "plugins", "hooks", "hooks-paths", "agents", "skills", "commands", "bundled", "workflows", "rules", "lsp.json",
};
// Other tools' project settings, which Grok would otherwise pick up.
constexpr std::array<std::string_view, 3> kDeniedProjectNames = {".mcp.json", ".claude", ".cursor"};

// Quotes, backslashes and control characters come out escaped, so a path cannot end its string
// early. The replace handler puts U+FFFD in place of invalid UTF-8 where dump would otherwise
// throw.
std::string json_string(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The strings in JSON notation, joined by single commas.
std::string json_items(const std::vector<std::string>& texts)
{
    std::string items;
    for (const auto& text : texts) {
        if (!items.empty())
            items += ',';
        items += json_string(text);
    }
    return items;
}

// The brackets are added only here, because recognised_forms needs the bare items to search for
// them in the middle of a longer array.
std::string json_list(const std::vector<std::string>& texts)
{
    return "[" + json_items(texts) + "]";
}

// Decodes one whole code point from the chosen end, so white space of several bytes such as U+00A0
// is found too. A malformed sequence gives a negative code point and counts as no white space.
bool is_white_space_at(std::string_view text, bool at_end)
{
    if (text.empty())
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    UChar32 code_point = 0;
    if (at_end) {
        std::int32_t offset = length;
        U8_PREV(bytes, 0, offset, code_point);
    } else {
        std::int32_t offset = 0;
        U8_NEXT(bytes, offset, length, code_point);
    }
    return code_point >= 0 && u_isUWhiteSpace(code_point);
}

// A text without `what` stays as it is. recognised_forms relies on this when a candidate lacks an
// entry.
void replace_first(std::string& text, std::string_view what, std::string_view with)
{
    if (const auto at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
}

// Edits that found nothing to replace give the same form again; it is kept once, at its first
// position.
void add_unique(std::vector<std::string>& forms, std::string form)
{
    if (std::ranges::find(forms, form) == forms.end())
        forms.push_back(std::move(form));
}

// The read-only entry of one path: the directory itself, or the directory holding a file or a
// path that does not exist yet.
core::Result<fs::path, IoError> protected_directory(fs::path path)
{
    // "/a/b/" has an empty file name and becomes "/a/b", so that parent_path further down goes up
    // a real level. The root "/" has no relative part and stays.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    std::error_code error;
    const auto status = fs::status(path, error);
    // A missing path may set the error as well, yet it is an accepted case, so only other failures
    // end here.
    if (status.type() != fs::file_type::not_found && error)
        return std::unexpected(detail::file_error(error));
    // status follows symbolic links, so a link to a directory counts as a directory and keeps its
    // own name.
    if (fs::is_directory(status))
        return path;
    // Both /d/x.json and a missing /d/new give /d, which also keeps the missing name from being
    // created later. Only one level is climbed, and the parent is not examined itself.
    if (status.type() == fs::file_type::not_found || fs::is_regular_file(status)) {
        // An empty path ends here: it is not found and has no relative part.
        if (!path.has_relative_path())
            return std::unexpected(detail::other_error("Grok protected path has no parent directory"));
        return path.parent_path();
    }
    return std::unexpected(detail::other_error("Grok protected path type is unsupported"));
}

// Derives the accepted older texts by editing the current ones, so no old profile is stored. The
// edits are plain text replacements and depend on the entry order, the escaping and the single
// commas that grok_sandbox_profile_with_project_denials writes. The forms carry no session lists.
core::Result<std::vector<std::string>, IoError> recognised_forms(const fs::path& home, std::string_view profile,
                                                                 const std::vector<std::string>& alternatives)
{
    const auto j = [&home](std::string_view name) { return serialized_path(home, name); };
    // The closing quote belongs to the search text, so the entry for "plugins" cannot match a
    // longer name that begins with it.
    const auto plugins = TRY(j("plugins"));
    const auto managed = TRY(j("managed_config.toml"));
    const auto requirements = TRY(j("requirements.toml"));
    const auto config = TRY(j("config.toml"));
    // Each entry takes its leading comma along: removing ,"b" from ["a","b"] leaves ["a"], still a
    // valid array.
    std::vector<std::string> dropped;
    for (const auto name : {"commands", "bundled", "workflows", "rules"})
        dropped.push_back("," + TRY(j(name)));
    const auto current_denials = json_items(grok_project_denials());
    const std::array<std::string, 2> denial_lists = {current_denials, json_items(grok_skill_project_denials())};

    std::vector<std::string> candidates = {std::string(profile)};
    candidates.insert(candidates.end(), alternatives.begin(), alternatives.end());
    std::vector<std::string> forms;
    for (const auto& candidate : candidates) {
        const auto base = without_session_paths(candidate);
        add_unique(forms, base);
        // Earlier profiles also denied these configuration files of the Grok home.
        auto with_managed = base;
        // An array ending in X,plugins becomes X,managed,requirements,plugins.
        replace_first(with_managed, plugins, managed + "," + requirements + "," + plugins);
        add_unique(forms, with_managed);
        auto with_config = with_managed;
        // Builds on the previous form, giving config,managed,requirements,plugins. Without a
        // managed entry nothing changes and add_unique drops the repeat.
        replace_first(with_config, managed, config + "," + managed);
        add_unique(forms, with_config);
        // Earlier profiles did not deny these extension folders yet.
        for (const auto& denials : denial_lists) {
            if (base.find(denials) == std::string::npos)
                continue;
            auto older = base;
            // For the current list this swaps the text for itself, so only the dropped entries
            // change. For the skill list the denials turn into the current pair as well.
            replace_first(older, denials, current_denials);
            for (const auto& entry : dropped)
                replace_first(older, entry, "");
            add_unique(forms, std::move(older));
        }
    }
    return forms;
}

// A profile document of ours: profiles."talvaro" with read_only and read_write arrays of texts.
bool has_profile_lists(const toml::table& document)
{
    // get_as answers null both for a missing key and for another type, so each level is tested
    // before the next is read.
    const auto* profiles = document.get_as<toml::table>("profiles");
    const auto* profile = profiles ? profiles->get_as<toml::table>("talvaro") : nullptr;
    if (!profile)
        return false;
    // An empty array passes, as it must: a session without read-only paths writes read_only = [].
    for (const auto* key : {"read_only", "read_write"}) {
        const auto* list = profile->get_as<toml::array>(key);
        if (!list || !std::ranges::all_of(*list, [](const toml::node& element) { return element.is_string(); }))
            return false;
    }
    return true;
}

// Writes `bytes` into a new file beside `path` and returns its path.
core::Result<fs::path, IoError> write_temporary_beside(const fs::path& path, std::string_view bytes, mode_t mode)
{
    // Only a name already taken leads to another round, with a fresh random name; any other
    // failure returns. On success the temporary file belongs to the caller, who has to rename or
    // unlink it.
    for (;;) {
        // The same directory means the same file system, which rename and link both need.
        const auto temporary = path.parent_path() / core::random_temporary_name();
        auto opened = core::open_no_follow(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (!opened) {
            if (opened.error().error_number == EEXIST)
                continue;
            return std::unexpected(IoError::from(opened.error()));
        }
        auto written = core::write_all(opened->get(), bytes, temporary);
        // The bytes are forced to disk before the file gets its final name. Otherwise a crash
        // could leave that name on incomplete content.
        if (written && ::fsync(opened->get()) != 0)
            written = std::unexpected(core::FileError{"fsync", temporary, errno});
        // A file that was not fully written is removed, so a failure leaves nothing beside the
        // profile.
        if (!written) {
            ::unlink(temporary.c_str());
            return std::unexpected(IoError::from(written.error()));
        }
        return temporary;
    }
}

core::Result<void, IoError> replace_by_rename(const fs::path& path, std::string_view bytes, mode_t mode)
{
    const auto temporary = TRY(write_temporary_beside(path, bytes, mode));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(detail::errno_error(error));
    }
    return {};
}

}  // namespace
}  // namespace sandbox_profile_impl

// recognised_forms looks for these entries as one piece of text, so they have to stay adjacent and
// in this order.
std::vector<std::string> grok_project_denials()
{
    return {"**/.grok", "**/.grok/**"};
}

// The patterns cover each name in .grok except "skills": longer names by skills?*, names with
// another first letter by [!s]*, and the rest by the loop. Three fixed patterns and two for each
// of five prefixes make 13, doubled below to 26.
std::vector<std::string> grok_skill_project_denials()
{
    std::vector<std::string> patterns = {"**/.grok/skills?*", "**/.agents", "**/.grok/[!s]*"};
    static constexpr std::string_view kWord = "skills";
    // For length 3 the prefix is "ski", giving ski[!l]* and ski. The first catches "skin", the
    // second the bare prefix, which the first cannot match because it needs one more character.
    for (std::size_t length = 1; length < kWord.size(); ++length) {
        const auto prefix = std::string(kWord.substr(0, length));
        patterns.push_back("**/.grok/" + prefix + "[!" + kWord[length] + "]*");
        patterns.push_back("**/.grok/" + prefix);
    }
    std::vector<std::string> denials;
    for (const auto& pattern : patterns) {
        // The contents come before the entry itself. This order is part of the text that is
        // compared with an older file.
        denials.push_back(pattern + "/**");
        denials.push_back(pattern);
    }
    return denials;
}

core::Result<std::string, agent_client::IoError> literal_path(const std::filesystem::path& path)
{
    const auto& text = path.native();
    // Tested before the white space checks, which would take a malformed sequence for an ordinary
    // character.
    if (!core::is_valid_utf8(text))
        return std::unexpected(detail::other_error("Grok sandbox requires UTF-8 paths"));
    if (!path.is_absolute() || sandbox_profile_impl::is_white_space_at(text, false) ||
        sandbox_profile_impl::is_white_space_at(text, true) || text.find_first_of("*?[\\") != std::string::npos)
        return std::unexpected(detail::other_error("Grok sandbox path cannot be represented as a literal path"));
    return text;
}

std::vector<std::filesystem::path> grok_read_only_paths(const agent_client::AgentSandboxPolicy& policy)
{
    auto paths = policy.read_only_paths;
    for (const auto& tool : policy.host_tool_paths) {
        std::error_code error;
        // The error is dropped on purpose of the test: a tool path that is a file, is missing or
        // cannot be examined is left out and does not fail the call.
        if (!std::filesystem::is_directory(tool, error))
            continue;
        // A tool directory holding a shared directory would make that directory read-only.
        if (std::ranges::any_of(policy.shared_directories,
                                [&](const auto& shared) { return core::path_starts_with(shared, tool); }))
            continue;
        paths.push_back(tool);
    }
    return paths;
}

// The first path that cannot be written fails the whole call, so no partial profile comes out.
// Equal arguments in equal order give equal text, which install_profile's comparison depends on.
core::Result<std::string, agent_client::IoError> grok_sandbox_profile_with_project_denials(
    const std::filesystem::path& home, const std::filesystem::path& temporary_directory,
    const std::vector<std::filesystem::path>& writable, const std::vector<std::filesystem::path>& read_only,
    const std::vector<std::string>& project_denials)
{
    using sandbox_profile_impl::json_list;
    // Order and duplicates are kept here, unlike in the read-only list.
    std::vector<std::string> writable_list;
    for (const auto& directory : writable)
        writable_list.push_back(TRY(literal_path(directory)));

    std::vector<std::string> read_only_list;
    for (const auto& path : read_only) {
        const auto directory = TRY(sandbox_profile_impl::protected_directory(path));
        // Widening a file to its directory can reach too far: with /w/a/b writable, the file
        // /w/a/x.json gives /w/a, which holds the writable root. A read-only directory inside a
        // writable root passes.
        if (std::ranges::any_of(writable, [&](const auto& root) { return core::path_starts_with(root, directory); }))
            return std::unexpected(detail::other_error("Grok path would consume a writable root"));
        auto text = TRY(literal_path(directory));
        // Compared after the widening, so two files of one directory give a single entry.
        if (std::ranges::find(read_only_list, text) == read_only_list.end())
            read_only_list.push_back(std::move(text));
    }

    // The shared temporary directories (the /private forms name nothing here and cost nothing).
    std::vector<std::string> deny = {"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp"};
    deny.push_back(TRY(literal_path(temporary_directory)));
    // Inserted as one block, which recognised_forms can find and replace as a whole.
    deny.insert(deny.end(), project_denials.begin(), project_denials.end());
    for (const auto name : sandbox_profile_impl::kDeniedProjectNames) {
        // One pattern names the entry itself, the other everything beneath it.
        deny.push_back("**/" + std::string(name));
        deny.push_back("**/" + std::string(name) + "/**");
    }
    // These follow the project entries as absolute paths. A home path with a pattern character
    // such as * therefore fails the profile.
    for (const auto name : sandbox_profile_impl::kDeniedHomeNames)
        deny.push_back(TRY(literal_path(home / name)));

    // Each session list has a line of its own, and without_session_paths matches the exact
    // beginnings "read_only = " and "read_write = ". A change of spacing here has to be made there
    // too.
    return "[profiles.\"talvaro\"]\n"
           "extends = \"strict\"\n"
           "restrict_network = true\n"
           "deny = " +
        json_list(deny) + "\nread_only = " + json_list(read_only_list) + "\nread_write = " + json_list(writable_list) +
        "\n";
}

core::Result<std::string, agent_client::IoError>
grok_sandbox_profile(const std::filesystem::path& home, const std::filesystem::path& temporary_directory,
                     const std::vector<std::filesystem::path>& writable,
                     const std::vector<std::filesystem::path>& read_only)
{
    return grok_sandbox_profile_with_project_denials(home, temporary_directory, writable, read_only,
                                                     grok_project_denials());
}

core::Result<std::string, agent_client::IoError> serialized_path(const std::filesystem::path& home,
                                                                 std::string_view name)
{
    const auto path = home / name;
    // json_string would replace invalid bytes and so name a different path; the check turns that
    // into an error.
    if (!core::is_valid_utf8(path.native()))
        return std::unexpected(detail::other_error("path contains invalid UTF-8 characters"));
    // The same escaping as in the deny array, without which the text searches in recognised_forms
    // would miss the entry.
    return sandbox_profile_impl::json_string(path.native());
}

std::string without_session_paths(std::string_view profile)
{
    std::string kept;
    while (!profile.empty()) {
        const auto end = profile.find('\n');
        const auto line = profile.substr(0, end);
        // "a\nread_only = []\nb" gives "a\nb\n". The last line gains a line feed, so texts that
        // differ only in that one compare equal.
        profile = end == std::string_view::npos ? std::string_view() : profile.substr(end + 1);
        if (line.starts_with("read_write = ") || line.starts_with("read_only = "))
            continue;
        kept += line;
        kept += '\n';
    }
    return kept;
}

// A file that is not recognised is left untouched and still counts as success; errors stand for
// failed file access or paths that cannot be serialized.
core::Result<void, agent_client::IoError> migrate_profile(const std::filesystem::path& home, std::string_view profile,
                                                          const std::vector<std::string>& alternatives)
{
    const auto path = home / "sandbox.toml";
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {};
    if (error)
        return std::unexpected(detail::file_error(error));
    const auto forms = TRY(sandbox_profile_impl::recognised_forms(home, profile, alternatives));

    struct stat link_status {};
    // lstat does not follow a symbolic link, so a linked profile is left alone. A rename would
    // replace the link and not its target.
    if (::lstat(path.c_str(), &link_status) != 0)
        return std::unexpected(detail::errno_error(errno));
    if (!S_ISREG(link_status.st_mode))
        return {};
    auto text = core::read_file(path);
    if (!text)
        return std::unexpected(agent_client::IoError::from(text.error()));
    toml::table document;
    try {
        document = toml::parse(*text);
    } catch (const toml::parse_error&) {
        return {};
    }
    // The comparison below ignores the session lines, so their content is checked here: read_only
    // = 5 would otherwise go unnoticed.
    if (!sandbox_profile_impl::has_profile_lists(document))
        return {};
    // The current form is among them, so a profile that differs only in its session lists is
    // replaced too.
    if (std::ranges::find(forms, without_session_paths(*text)) == forms.end())
        return {};
    // Renamed into place, so that a crash leaves the old profile or the new one, never a part.
    return sandbox_profile_impl::replace_by_rename(path, profile, link_status.st_mode & 07777);
}

core::Result<void, agent_client::IoError> install_profile(const std::filesystem::path& path, std::string_view profile)
{
    // Complete before it appears: a hard link of a written file creates the name exclusively, so
    // a concurrent reader or a crash never finds a profile cut short.
    const auto temporary = TRY(sandbox_profile_impl::write_temporary_beside(path, profile, 0666));
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Kept before unlink can change errno. The temporary name goes in either case; after a
    // successful link the content lives on under `path`.
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0)
        return {};
    if (link_error == EPERM || link_error == EOPNOTSUPP) {
        // A file system without hard links: plain exclusive creation, still never a replacement.
        auto created = core::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (created) {
            if (auto written = core::write_all(created->get(), profile, path); !written)
                return std::unexpected(agent_client::IoError::from(written.error()));
            return {};
        }
        // EEXIST means that another file took the name in the meantime, so control goes on to the
        // comparison as it does after a failed link.
        if (created.error().error_number != EEXIST)
            return std::unexpected(agent_client::IoError::from(created.error()));
    } else if (link_error != EEXIST) {
        return std::unexpected(detail::errno_error(link_error));
    }

    // Reached only when the name already exists. A symbolic link is not followed and ends in the
    // refusal below.
    struct stat link_status {};
    if (::lstat(path.c_str(), &link_status) != 0)
        return std::unexpected(detail::errno_error(errno));
    if (S_ISREG(link_status.st_mode)) {
        auto existing = core::read_file(path);
        if (!existing)
            return std::unexpected(agent_client::IoError::from(existing.error()));
        // The session lists count here as well. Two starts with the same profile both succeed,
        // whichever of them creates the file.
        if (*existing == profile)
            return {};
    }
    return std::unexpected(detail::other_error("Grok sandbox profile differs from Talvaro's required policy"));
}

}  // namespace talvaro::agent_runtimes::grok
