/*
 * Builds the tables pinned in config.toml, judges existing entries against them and rewrites the
 * file when they differ. The two rule lists are the common source: required_permission turns them
 * into TOML, and is_pinned_rule looks single rules up in them. Judging is looser than pinning:
 * is_allowed_config_entry accepts a permission table with only some of the rules, while
 * pin_grok_config goes on until the full tables are there.
 */
#include "agent_runtimes/grok/detail/grok_bash_environment.hpp"

#include "agent_runtimes/agent_session_configuration.hpp"
#include "agent_runtimes/grok/detail/grok_io.hpp"
#include "core/file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>

namespace talvaro::agent_runtimes::grok {

namespace bash_environment_impl {
namespace {

toml::array text_array(const std::vector<std::string>& texts)
{
    toml::array array;
    for (const auto& text : texts)
        array.push_back(text);
    return array;
}

// The match is on the exact text, so a rule with one extra space is not a pinned one, and neither
// is an element that is not a string.
bool is_pinned_rule(const toml::node& element)
{
    const auto* text = element.as_string();
    if (!text)
        return false;
    const auto& value = text->get();
    const auto ask = grok_ask_rules();
    const auto deny = grok_deny_rules();
    return std::ranges::find(ask, value) != ask.end() || std::ranges::find(deny, value) != deny.end();
}

// Checks membership only: an empty table, a missing list or a repeated rule passes, since nothing
// here asks for completeness.
bool is_allowed_permission(const toml::node& value)
{
    const auto* table = value.as_table();
    if (!table)
        return false;
    for (const auto& [key, rules] : *table) {
        if (key.str() != "ask" && key.str() != "deny")
            return false;
        const auto* array = rules.as_array();
        if (!array)
            return false;
        for (const auto& element : *array)
            if (!is_pinned_rule(element))
                return false;
    }
    return true;
}

// Table equality covers keys, values and the order of arrays, so one moved rule or one additional
// key is enough to have the file written again.
bool holds_pinned_table(const toml::table& document, std::string_view key, const toml::table& pinned)
{
    const auto* table = document.get_as<toml::table>(key);
    return table && *table == pinned;
}

}  // namespace
}  // namespace bash_environment_impl

std::vector<std::string> grok_ask_rules()
{
    auto rules = agent_session_configuration::remote_command_rules();
    for (const auto command : agent_session_configuration::remote_git_commands())
        rules.push_back("Bash(git " + std::string(command) + ")");
    return rules;
}

std::vector<std::string> grok_deny_rules()
{
    // Global options may stand between git and its subcommand, and a rule beginning "git config"
    // does not have the text of "git -C dir config", so each form has its own prefix. For "git -C
    // *" the loop adds "Bash(git -C * config *)" and, for a call without arguments, "Bash(git -C *
    // config)".
    static constexpr std::array<std::string_view, 5> kGitPrefixes = {"git", "git -C *", "git -c *", "git --no-pager",
                                                                     "git -P"};
    std::vector<std::string> rules;
    for (const auto prefix : kGitPrefixes) {
        rules.push_back("Bash(" + std::string(prefix) + " config *)");
        rules.push_back("Bash(" + std::string(prefix) + " config)");
    }
    return rules;
}

toml::table required_toolset()
{
    return toml::table{{"bash", toml::table{{"login_shell_capture", false}}}};
}

toml::table required_permission()
{
    return toml::table{{"ask", bash_environment_impl::text_array(grok_ask_rules())},
                       {"deny", bash_environment_impl::text_array(grok_deny_rules())}};
}

bool is_allowed_config_entry(std::string_view key, const toml::node& value)
{
    if (key == "marketplace")
        return true;
    if (key == "toolset") {
        const auto* table = value.as_table();
        return table && *table == required_toolset();
    }
    if (key == "permission")
        return bash_environment_impl::is_allowed_permission(value);
    return false;
}

core::Result<void, agent_client::IoError> pin_grok_config(const std::filesystem::path& home)
{
    const auto path = home / "config.toml";
    std::string text;
    // A missing file leaves the text empty, which parses to an empty table, so both tables are
    // then added and the file is created. Any other read error ends the call before something
    // unreadable could be replaced.
    if (auto read = core::read_file(path); read)
        text = std::move(*read);
    else if (read.error().error_number != ENOENT)
        return std::unexpected(agent_client::IoError::from(read.error()));

    toml::table document;
    try {
        document = toml::parse(text, std::string_view(path.native()));
    } catch (const toml::parse_error&) {
        return std::unexpected(detail::other_error("Grok config is not valid TOML"));
    }
    const auto toolset = required_toolset();
    const auto permission = required_permission();
    if (bash_environment_impl::holds_pinned_table(document, "toolset", toolset) &&
        bash_environment_impl::holds_pinned_table(document, "permission", permission))
        return {};
    // The whole table is replaced, not merged: further keys or rules that stood inside toolset or
    // permission are dropped.
    document.insert_or_assign("toolset", toolset);
    document.insert_or_assign("permission", permission);

    std::ostringstream serialised;
    // The text is made from the parsed values, so comments and layout of the old file do not
    // survive a rewrite.
    serialised << document << '\n';
    if (auto written = core::write_file_atomic(path, serialised.str(), 0600, core::random_temporary_name); !written)
        return std::unexpected(agent_client::IoError::from(written.error()));
    return {};
}

}  // namespace talvaro::agent_runtimes::grok
