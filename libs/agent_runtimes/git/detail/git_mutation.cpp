/*
 * Judges JSON command requests by what they ask for and tells git metadata paths from others,
 * keeping no state between calls. grants_git_metadata goes from cheap text checks to the disk: it
 * looks at the command line first, then at the shape of the permission object, and hands the
 * file-system part to exact_metadata_permissions, which has exact_metadata_path resolve the named
 * path. A non-null key outside the expected ones refuses the request. path_is_git_metadata stands
 * apart and also accepts paths inside a metadata folder.
 */
#include "agent_runtimes/git/detail/git_mutation.hpp"

#include "core/path.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::git_mutation {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The member `key` of `value`, or null when it is missing, null, or `value` is no object.
const json& member(const json& value, std::string_view key)
{
    // Static because a reference is returned. A lookup in a missing parent gives this null again,
    // so callers can chain lookups without testing each level.
    static const json kNull;
    if (!value.is_object())
        return kNull;
    const auto found = value.find(key);
    return found == value.end() ? kNull : *found;
}

// Every key whose value is not null is one of `allowed`.
bool keys_among(const json& object, std::initializer_list<std::string_view> allowed)
{
    if (!object.is_object())
        return false;
    for (const auto& [key, value] : object.items()) {
        // An unknown key is tolerated while its value is null: {"x": null} passes, {"x": 1} does
        // not.
        if (!value.is_null() && std::ranges::find(allowed, std::string_view(key)) == allowed.end())
            return false;
    }
    return true;
}

// The first word of a command line with shell quoting, or nothing when a quote stays open or a
// backslash ends the text.
std::optional<std::string> program_word(std::string_view command)
{
    while (const std::size_t skip = core::leading_unicode_white_space(command))
        command.remove_prefix(skip);
    std::string word;
    // Quoted and bare pieces join into one word, as in a shell: g"i"t status yields git, because
    // the quoted i is appended between the bare letters and the space ends the word.
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '\\') {
            if (++i == command.size())
                return std::nullopt;
            word += command[i];
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            break;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = command.find(c, i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            word.append(command.substr(i + 1, close - i - 1));
            // Leaves i on the closing quote; the loop's own increment then steps past it.
            i = close;
        } else {
            word += c;
        }
    }
    return word;
}

bool is_git_program(std::string_view command)
{
    const auto word = program_word(command);
    if (!word)
        return false;
    if (*word == "git")
        return true;
    const fs::path path(*word);
    const auto components = core::path_components(path);
    // An absolute path must end in a component that is exactly git, as /usr/bin/git does. A
    // relative one such as ./git is refused, since the file it means depends on the working
    // directory.
    return path.is_absolute() && components.size() > 1 && components.back() == "git";
}

// No control operator, redirection, grouping, line break or command substitution outside quotes
// (and none of the substitutions inside double quotes), and nothing left open at the end.
bool is_simple_command(std::string_view command)
{
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // Worked out before the switch because two of the three quote states need it. A $ without
        // a following parenthesis does not count.
        const bool substitution = c == '$' && i + 1 < command.size() && command[i + 1] == '(';
        switch (quote) {
        case Quote::None:
            if (c == '\\') {
                // Skipping the escaped character keeps \; from counting as an operator and \" from
                // opening a quote.
                if (++i == command.size())
                    return false;
            } else if (std::string_view("\n\r&();<>`{|}").find(c) != std::string_view::npos || substitution) {
                return false;
            } else if (c == '\'') {
                quote = Quote::Single;
            } else if (c == '"') {
                quote = Quote::Double;
            }
            break;
        case Quote::Single:
            // A backslash has no special meaning inside single quotes, so just the next single
            // quote ends this state.
            if (c == '\'')
                quote = Quote::None;
            break;
        case Quote::Double:
            if (c == '\\') {
                if (++i == command.size())
                    return false;
            } else if (c == '`' || substitution) {
                // A shell still runs these inside double quotes, whereas ; or | is plain text
                // there and passes.
                return false;
            } else if (c == '"') {
                quote = Quote::None;
            }
            break;
        }
    }
    return quote == Quote::None;
}

bool is_empty_object(const json& value)
{
    return value.is_object() && value.empty();
}

}  // namespace

bool grants_git_metadata(const json& request, const std::vector<fs::path>& git_metadata_paths)
{
    const json& additional = member(request, "talvaroAdditionalPermissions");
    // With nothing extra requested the answer is yes whatever the command is, so this must come
    // before the command checks.
    if (additional.is_null() || is_empty_object(additional))
        return true;
    const json& command_value = member(request, "command");
    // A missing or non-string command becomes empty text, whose first word is not git, so it is
    // refused below.
    const std::string_view command =
        command_value.is_string() ? std::string_view(command_value.get_ref<const std::string&>()) : std::string_view();
    // Both tests are needed: "git status; ls" starts with git but holds an operator, and "ls" is
    // simple but is not git.
    if (!is_git_program(command) || !is_simple_command(command))
        return false;
    if (!keys_among(additional, {"fileSystem", "network", "macos"}))
        return false;
    const json& file_system = member(additional, "fileSystem");
    if (!file_system.is_null() && !keys_among(file_system, {"read", "write", "entries", "globScanMaxDepth"}))
        return false;
    const json& network = member(additional, "network");
    if (!network.is_null()) {
        if (!keys_among(network, {"enabled"}))
            return false;
        const json& enabled = member(network, "enabled");
        // Just the JSON value false passes; true and the text "false" are both refused.
        if (!enabled.is_null() && enabled != json(false))
            return false;
    }
    const json& macos = member(additional, "macos");
    if (!macos.is_null() && !is_empty_object(macos))
        return false;
    const json& read = member(file_system, "read");
    if (!read.is_null() && !(read.is_array() && read.empty()))
        return false;
    if (!member(file_system, "globScanMaxDepth").is_null())
        return false;
    // Reached by a request such as {"network": {"enabled": false}}: once the object has any
    // member, it must also name a write target.
    if (file_system.is_null())
        return false;
    return exact_metadata_permissions(file_system, git_metadata_paths);
}

bool exact_metadata_permissions(const json& file_system, const std::vector<fs::path>& git_metadata_paths)
{
    const json& write = member(file_system, "write");
    const json& entries = member(file_system, "entries");
    if (!write.is_null()) {
        // Two paths are refused even when both are known metadata paths; one request covers one
        // repository.
        if (!write.is_array() || write.size() != 1 || !exact_metadata_path(write.front(), git_metadata_paths))
            return false;
        // Without entries the write path settles it. Otherwise control falls through and the entry
        // must pass as well, so an empty entries array beside a valid write path is refused.
        if (entries.is_null())
            return true;
    }
    if (!entries.is_array() || entries.size() != 1)
        return false;
    const json& entry = entries.front();
    if (!entry.is_object() || member(entry, "access") != json("write") || !keys_among(entry, {"access", "path"}))
        return false;
    const json& target = member(entry, "path");
    // The type test also rejects a missing target, which known_keys alone would accept because it
    // takes null as absent.
    return member(target, "type") == json("path") && known_keys(target) &&
        exact_metadata_path(member(target, "path"), git_metadata_paths);
}

bool exact_metadata_path(const json& value, const std::vector<fs::path>& git_metadata_paths)
{
    if (!value.is_string())
        return false;
    std::error_code error;
    // Follows links and needs an existing path, so a link is judged by where it leads and a
    // missing path is refused.
    const fs::path canonical = fs::canonical(fs::path(value.get_ref<const std::string&>()), error);
    if (error)
        return false;
    return std::ranges::any_of(git_metadata_paths,
                               [&](const fs::path& metadata) { return core::same_path(canonical, metadata); });
}

bool known_keys(const json& value)
{
    if (value.is_null())
        return true;
    return keys_among(value, {"type", "path"});
}

bool path_is_git_metadata(const fs::path& path, const std::vector<fs::path>& git_metadata_paths)
{
    auto resolved = core::resolve_destination(path);
    if (!resolved)
        return false;
    // Prefix match, unlike exact_metadata_path: with /r/.git in the list, /r/.git/config counts
    // here but not there.
    return std::ranges::any_of(git_metadata_paths,
                               [&](const fs::path& metadata) { return core::path_starts_with(*resolved, metadata); });
}

}  // namespace talvaro::agent_runtimes::git_mutation
