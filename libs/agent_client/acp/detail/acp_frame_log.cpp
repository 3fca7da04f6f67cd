/*
 * Decides frame by frame whether an agent's traffic is recorded, and writes the selected frames as
 * debug trace events. Both log() overloads read the variable again through the environment reader
 * and match its tokens against the label; only a selected frame is then parsed, cut and traced.
 * The object changes nothing in itself while logging, so a new value of the variable takes effect
 * with the next frame.
 */
#include "agent_client/acp/detail/acp_frame_log.hpp"

#include "agent_client/acp/json_rpc/detail/line_json.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/trace.hpp"
#include "core/utf8.hpp"
#include "domain/agents/agent_types.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace talvaro::agent_client {

namespace {

// Shifts only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through unchanged
// and the locale plays no part.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// The label is "<prefix>/..." (an agent's diagnostic name begins with its product or provider).
bool label_under(std::string_view label, std::string_view prefix)
{
    // The size test comes first because it guarantees that label[prefix.size()] exists. "grok/x"
    // is under "grok"; "grok" alone and "grokker/x" are not.
    return label.size() > prefix.size() && label.starts_with(prefix) && label[prefix.size()] == '/';
}

// The switch's short words for the products whose wire names are longer.
struct ProductToken {
    std::string_view token;
    domain::AgentProductName product;
};
constexpr ProductToken kProductTokens[] = {
    {"grok", domain::AgentProductName::GrokBuild},
    {"claude", domain::AgentProductName::ClaudeCode},
};

bool token_selects(std::string_view token, std::string_view label)
{
    if (token == "all")
        return true;
    for (const auto& named : kProductTokens) {
        // A short word is decided by its product's wire name alone; the word itself is not tried
        // as a prefix afterwards.
        if (token == named.token)
            return label_under(label, domain::to_wire(named.product));
    }
    return label_under(label, token);
}

}  // namespace

EnvironmentReader process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // Read for every frame: a name of ordinary length is terminated on the stack.
        std::array<char, 64> buffer{};
        // Declared outside the branch so that the pointer from c_str() is still valid at getenv.
        // The zero-filled buffer supplies the terminator: a name of 63 bytes leaves one zero
        // behind it, a name of 64 takes this string instead.
        std::string long_name;
        const char* terminated = buffer.data();
        if (name.size() < buffer.size())
            std::copy(name.begin(), name.end(), buffer.begin());
        else
            terminated = (long_name = std::string(name)).c_str();
        const char* value = std::getenv(terminated);
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

bool should_log_acp_frame(std::string_view label, const std::optional<std::string>& value)
{
    if (!value || !core::is_valid_utf8(*value))
        return false;
    const std::string lowered_label = ascii_lower(label);
    std::string_view rest = *value;
    for (;;) {
        const auto comma = rest.find(',');
        // Without a further comma, substr takes all that is left. "claude, ,grok" gives "claude",
        // "" and "grok"; the empty token is passed over, or it would select a label that starts
        // with "/".
        const std::string token = ascii_lower(core::trim_whitespace(rest.substr(0, comma)));
        if (!token.empty() && token_selects(token, lowered_label))
            return true;
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

std::string truncate_frame(std::string_view text)
{
    constexpr std::size_t kLimit = 8000;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character. Counting only the others counts code
        // points and keeps the cut from falling inside one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Tested when character 8001 begins, so a text of exactly 8000 characters is returned
        // whole and i is the byte offset of the cut.
        if (characters == kLimit) {
            std::string out(text.substr(0, i));
            out += "\xE2\x80\xA6[truncated]";
            return out;
        }
        ++characters;
    }
    return std::string(text);
}

ParsedFrame parse_frame(std::string_view raw)
{
    ParsedFrame frame;
    auto value = parse_line_json(raw);
    // Text that is no JSON object yields an empty frame, which log_selected still records with its
    // raw text.
    if (!value || !value->is_object())
        return frame;
    if (auto method = core::get_string(*value, "method"))
        frame.method = std::string(*method);
    // The number 7 and the string "7" both become "7". A null id, or one of another type, counts
    // as absent.
    if (const auto* id = core::get_member(*value, "id")) {
        if (id->is_string())
            frame.id = id->get<std::string>();
        else if (id->is_number())
            frame.id = core::dump_compact(*id);
    }
    return frame;
}

// A null reader is replaced by the process environment, so environment_ can be called without a
// check.
AcpFrameLog::AcpFrameLog(std::string label, EnvironmentReader environment)
    : label_(std::move(label)), environment_(environment ? std::move(environment) : process_environment())
{
}

bool AcpFrameLog::selected() const
{
    return should_log_acp_frame(label_, environment_(kFrameLogVariable));
}

void AcpFrameLog::log(FrameDirection direction, std::string_view raw) const
{
    if (selected())
        log_selected(direction, raw);
}

void AcpFrameLog::log(FrameDirection direction, const nlohmann::json& frame) const
{
    // The frame is serialized only after the selection test, which spares unselected agents that
    // cost.
    if (selected())
        log_selected(direction, core::dump_compact(frame));
}

void AcpFrameLog::log_selected(FrameDirection direction, std::string_view raw) const
{
    // Parsed from the full text: a cut frame would no longer be readable JSON and would lose its
    // method and id.
    const ParsedFrame frame = parse_frame(raw);
    const std::string recorded = truncate_frame(raw);
    const std::string_view way = direction == FrameDirection::In ? "in" : "out";
    // The two events differ in one field: a missing id is left out altogether, while a missing
    // method is recorded as null.
    if (frame.id) {
        core::Trace::debug("acp:frame",
                           {{"subsystem", "acp"},
                            {"diagnostic_name", label_},
                            {"direction", way},
                            {"method", frame.method ? core::TraceValue(*frame.method) : nullptr},
                            {"id", *frame.id},
                            {"raw", recorded}});
    } else {
        core::Trace::debug("acp:frame",
                           {{"subsystem", "acp"},
                            {"diagnostic_name", label_},
                            {"direction", way},
                            {"method", frame.method ? core::TraceValue(*frame.method) : nullptr},
                            {"raw", recorded}});
    }
}

void AcpFrameLog::emit_config() const
{
    // Read once for both fields, so the reported flag and the verdict belong to the same value.
    const auto flag = environment_(kFrameLogVariable);
    const bool enabled = should_log_acp_frame(label_, flag);
    if (flag)
        core::Trace::debug("acp:frame:config",
                           {{"subsystem", "acp"}, {"diagnostic_name", label_}, {"flag", *flag}, {"enabled", enabled}});
    else
        core::Trace::debug("acp:frame:config",
                           {{"subsystem", "acp"}, {"diagnostic_name", label_}, {"enabled", enabled}});
}

}  // namespace talvaro::agent_client
