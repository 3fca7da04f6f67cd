/*
 * Builds the text of one live meeting message: header lines in a fixed order, an optional response
 * gate, the private policy and then the body. The policy comes from prompt_protocol_policy, and
 * the field names and prompt type words are those the member's initial prompt explains, so both
 * texts have to change together.
 */
#include "domain/meeting/discussion_message_prompt.hpp"

#include "domain/meeting/member_initial_prompt.hpp"

#include <array>

namespace talvaro::domain {

namespace {

// Indexed by the numeric value of PromptType, so the order must follow the enum's declaration.
constexpr std::array<std::string_view, 6> kPromptTypeTexts{"MEETING_SETUP",    "HOST_MESSAGE", "FLOOR_ASSIGNMENT",
                                                           "ROUTER_BROADCAST", "INTERRUPT",    "CLOSE"};

// {0} is the recipient's name.
constexpr std::string_view kResponseGateTemplate =
    R"TEXT(RESPONSE_GATE: Apply this gate only to the current Host message body. You are RECIPIENT {0}. If the current Host message is a room-level message for all members, such as a general greeting, roll call, readiness check, or broadcast question, follow the meeting rules and reply when those rules call for all members to respond. If the current Host message addresses {0} by name or asks {0} to answer, reply with substantive content; this supersedes any earlier Host request for {0} to stay silent. If the current Host message addresses another Meeting Agent by name and does not also ask {0} to answer, output exactly TL_SILENT_ACK and nothing else. Do not describe silence. Do not write "Empty", "None", "No response", "Silent", brackets, parentheses, or any placeholder.)TEXT";

std::string response_gate(std::string_view recipient_name)
{
    std::string out;
    std::string_view rest = kResponseGateTemplate;
    // The search moves on through the template only, never through inserted text, so a recipient
    // name that contains "{0}" is inserted as it is and cannot cause a loop.
    for (auto at = rest.find("{0}"); at != std::string_view::npos; at = rest.find("{0}")) {
        out += rest.substr(0, at);
        out += recipient_name;
        rest.remove_prefix(at + 3);
    }
    out += rest;
    return out;
}

}  // namespace

std::string_view display_text(PromptType type)
{
    return kPromptTypeTexts[static_cast<std::size_t>(type)];
}

std::string build_discussion_message(const Meeting& meeting, PromptType prompt_type, std::string_view sender,
                                     std::string_view floor_assignment, std::string_view body,
                                     const MeetingMember* recipient)
{
    std::string out;
    out += "MEETING_ID: ";
    out += meeting.id;
    out += "\nPROMPT_TYPE: ";
    out += display_text(prompt_type);
    out += "\nFROM: ";
    out += sender;
    if (recipient != nullptr) {
        out += "\nRECIPIENT: ";
        out += recipient->name();
    }
    out += "\nMEMBERS: ";
    for (std::size_t i = 0; i < meeting.members.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += meeting.members[i].name();
    }
    out += "\nMEETING_SUBJECT: ";
    // Only an absent subject gets the placeholder; a subject that is set but empty leaves the
    // field blank.
    out += meeting.subject ? std::string_view(*meeting.subject) : std::string_view("(not yet set)");
    out += "\nFLOOR_ASSIGNMENT: ";
    out += floor_assignment;
    // The gate speaks to one named recipient about a Host message, so other prompt types and
    // messages without a recipient go out without it.
    if (prompt_type == PromptType::HostMessage && recipient != nullptr) {
        out += '\n';
        out += response_gate(recipient->name());
    }
    out += "\nPrivate app-control policy:\n";
    out += prompt_protocol_policy();
    // The blank line belongs to the body, so a message without one ends with the policy.
    if (!body.empty()) {
        out += "\n\n";
        out += body;
    }
    return out;
}

}  // namespace talvaro::domain
