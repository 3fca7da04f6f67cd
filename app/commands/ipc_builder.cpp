/*
 * Keeps the command signatures in one static table and serves everything from it: lookup by name,
 * the check of an invocation's arguments and the JSON export for the bindings. check_arguments
 * walks a signature's arguments in order and hands each present value to check_argument_type,
 * which picks a reader by comparing the type's text. The decoded values are dropped and only a
 * refusal travels back, so a body decodes its arguments again for itself. The type texts tie the
 * table to that chain of comparisons: a row with a new argument type needs a branch there too.
 */
#include "commands/ipc_builder.hpp"

#include "agent_client/permissions/agent_question_types.hpp"
#include "agent_installation/installation/ipc.hpp"
#include "commands/interface_bindings.hpp"
#include "commands/renderer_diagnostics.hpp"
#include "core/panic.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"
#include "domain/contracts/common_skills.hpp"
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"

#include <array>
#include <string>

namespace talvaro::commands {
namespace {

using Args = std::vector<CommandArgumentSignature>;
// CommandDispatcher::bind passes the same texts for the reply type of a body, and bind_handler
// compares them with the row's. A spelling changed here alone would end the process when a body is
// bound.
constexpr std::optional<std::string_view> kCommandError = "CommandError";
constexpr std::optional<std::string_view> kUpdateError = "UpdateCommandError";
// Matches a body that gives plain JSON with no error side; the export writes it as a null
// "errorType".
constexpr std::optional<std::string_view> kCannotFail = std::nullopt;

// The braces fill CommandSignature by position, so the order of its members matters here: `false`
// is `asynchronous`, and reply, error and description follow the arguments.
CommandSignature at_once(std::string_view name, Args arguments, std::string_view reply,
                         std::optional<std::string_view> error,
                         std::optional<std::string_view> description = std::nullopt)
{
    return {name, false, std::move(arguments), reply, error, description};
}

// Takes no description, which is why a task row that has one, such as restart_to_update, is
// written out as a whole CommandSignature.
CommandSignature task(std::string_view name, Args arguments, std::string_view reply,
                      std::optional<std::string_view> error)
{
    return {name, true, std::move(arguments), reply, error, std::nullopt};
}

// Built on the first call and never changed afterwards, so the pointers and spans given out by the
// functions below stay valid while the program runs. The signatures hold string views, which is
// sound because each row is made from string literals; a row built from a temporary string would
// dangle.
const std::vector<CommandSignature>& table()
{
    static const std::vector<CommandSignature> commands = [] {
        // Arguments that several rows repeat. Each row copies them, and the views inside point at
        // literals, so nothing refers to these locals once the lambda returns.
        const CommandArgumentSignature meeting_id{"meeting_id", "string"};
        const CommandArgumentSignature member_id{"member_id", "string"};
        const CommandArgumentSignature provider{"provider", "AgentProvider"};
        const CommandArgumentSignature member{"member", "AgentMeetingMemberNameAndProduct"};
        const CommandArgumentSignature draft{"draft", "CommonSkill[]"};
        const CommandArgumentSignature request{"request", "AgentInstallationRequest"};
        // The order of rows is the order of the export. A third value of `true` in an argument
        // marks it optional, as for "subject" of create_meeting; left out, the argument is
        // required.
        return std::vector<CommandSignature>{
            at_once("complete_application_exit", {{"action", "ApplicationExitAction"}}, "null", kCommandError),
            at_once("update_status", {}, "UpdateStatus", kCannotFail),
            task("check_for_updates", {}, "UpdateStatus", kUpdateError),
            at_once("update_downloads_enabled", {}, "boolean", kCannotFail),
            task("download_update", {}, "UpdateStatus", kUpdateError),
            at_once("cancel_update_download", {}, "UpdateStatus", kUpdateError),
            at_once("update_installation_enabled", {}, "boolean", kCannotFail,
                    "Installation replaces the running `.app`, so development binaries cannot."),
            CommandSignature{"restart_to_update",
                             true,
                             {},
                             "UpdateStatus",
                             kUpdateError,
                             "Called only after the Host confirms the restart."},
            at_once("dismiss_update", {}, "UpdateStatus", kUpdateError,
                    "Hides the update and deletes a downloaded update kept for it."),
            at_once("is_dark_theme", {}, "boolean", kCannotFail),
            at_once("get_theme_source", {}, "ThemeSource", kCannotFail),
            at_once("set_theme_source", {{"source", "ThemeSource"}}, "null", kCommandError),
            at_once("record_renderer_diagnostic", {{"diagnostic", "RendererDiagnostic"}}, "null", kCannotFail),
            at_once("record_renderer_lifecycle", {{"breadcrumb", "RendererBreadcrumb"}}, "null", kCannotFail),
            task("create_meeting",
                 {{"subject", "string", true},
                  {"members", "AgentMember[]"},
                  {"model_configuration_selections", "NewMeetingModelConfigurationSelection[]", true}},
                 "Meeting", kCommandError),
            task("send_to_all",
                 {meeting_id, {"content", "string"}, {"attachment_names", "string[]"}, {"response_id", "string"}},
                 "null", kCommandError),
            task("assign_floor", {meeting_id, member_id}, "null", kCommandError),
            task("interrupt_member", {meeting_id, member_id}, "null", kCommandError),
            task("rejoin_meeting_member", {meeting_id, member_id, {"auth_method", "AgentAuthMethod"}},
                 "MeetingMemberStatusPayload", kCommandError),
            task("add_meeting_files", {meeting_id, {"source_paths", "string[]", true}}, "AddedMeetingFile[]",
                 kCommandError),
            task("open_agent_workspace_file", {meeting_id, {"meeting_member_id", "string"}, {"link_path", "string"}},
                 "null", kCommandError),
            task("open_external_web_url", {{"url", "string"}}, "null", kCommandError),
            at_once("pending_permissions", {}, "PendingPermissionRequest[]", kCommandError),
            at_once("respond_to_permission", {{"request_id", "string"}, {"option_id", "string"}}, "boolean",
                    kCommandError),
            at_once("pending_agent_questions", {}, "PendingAgentQuestion[]", kCommandError),
            at_once("answer_agent_question",
                    {{"request_id", "string"}, {"action", "AgentQuestionAction"}, {"content", "JsonValue"}}, "boolean",
                    kCommandError),
            task("list_meetings", {}, "HistoryQueryResult<SavedMeetingSummary[]>", kCommandError),
            task("get_meeting", {meeting_id}, "HistoryQueryResult<SavedMeetingDetail>", kCommandError),
            task("get_transcript", {meeting_id}, "HistoryQueryResult<SavedTranscriptEntry[]>", kCommandError),
            task("delete_meeting", {meeting_id}, "DeleteMeetingResult", kCommandError),
            task("rename_meeting", {meeting_id, {"title", "string"}}, "RenameMeetingResult", kCommandError),
            task("close_meeting", {meeting_id}, "null", kCommandError),
            at_once("get_persistence_state", {meeting_id}, "ActiveMeetingPersistenceState", kCommandError),
            at_once("get_shared_directory", {}, "SharedDirectoryConfiguration", kCommandError),
            task("add_shared_directories", {}, "SharedDirectoryConfiguration", kCommandError),
            at_once("remove_shared_directory", {{"directory", "string"}}, "SharedDirectoryConfiguration",
                    kCommandError),
            task("pick_shared_directories", {}, "string[] | null", kCommandError),
            task("list_common_skills", {}, "CommonSkillsResult", kCommandError),
            task("import_common_skill", {draft}, "CommonSkillsResult", kCommandError),
            task("replace_common_skill", {draft, {"replacing_name", "string"}}, "CommonSkillsResult", kCommandError),
            at_once("remove_common_skill", {draft, {"name", "string"}}, "CommonSkillsResult", kCannotFail),
            task("save_common_skills", {draft}, "CommonSkillsResult", kCommandError),
            at_once("list_meeting_common_skills", {meeting_id}, "CommonSkillsResult", kCannotFail),
            at_once("get_database_status", {}, "DatabaseStatus", kCannotFail),
            at_once("get_supported_model_configurations", {}, "SupportedModelConfigurationOptions[]", kCannotFail),
            task("get_selected_model_configurations", {meeting_id}, "GetSelectedModelConfigurationsResult",
                 kCommandError),
            task("get_agent_installation_status", {request}, "AgentInstallationStatusPayload", kCommandError),
            task("install_agent", {request}, "AgentInstallationStatusPayload", kCommandError),
            task("get_provider_availability", {provider}, "ProviderAvailability", kCommandError),
            task("get_provider_status", {member, provider}, "ProviderStatus", kCommandError),
            task("get_provider_auth_status", {provider}, "ProviderAuthStatus", kCommandError),
            task("login_provider", {member, provider}, "ProviderAuthStatus", kCommandError),
            task("cancel_provider_login", {provider}, "null", kCommandError),
            task("logout_provider", {provider}, "ProviderAuthStatus", kCommandError),
            task("login_provider_with_api_key", {member, provider, {"api_key", "string"}}, "ProviderAuthStatus",
                 kCommandError),
        };
    }();
    return commands;
}

constexpr std::array<std::string_view, 2> kExitActions = {"close", "quit"};
constexpr std::array<std::string_view, 3> kThemeSources = {"light", "dark", "system"};
constexpr std::array<std::string_view, 2> kQuestionActions = {"accept", "decline"};

// A domain reader's refusal, by its kind only: its own message may quote the value received.
std::string domain_reason(const domain::ReadError& error, std::string_view type)
{
    using Kind = domain::ReadError::Kind;
    std::string kind;
    switch (error.kind) {
    case Kind::UnknownVariant: kind = "unknown variant"; break;
    case Kind::InvalidType: kind = "invalid type"; break;
    case Kind::InvalidLength: kind = "invalid length"; break;
    case Kind::MissingField: kind = "missing field"; break;
    case Kind::DuplicateField: kind = "duplicate field"; break;
    // Takes in the remaining kinds, so a kind added to ReadError later still gives a readable
    // reason, only a less exact one.
    default: kind = "invalid value"; break;
    }
    // An UnknownVariant while reading an AgentProvider becomes "unknown variant, expected
    // AgentProvider".
    return kind + ", expected " + std::string(type);
}

// Adapts a domain reader, whose failure is a ReadError, to the argument error used here. The first
// member of the error stays empty because the value itself is at fault; for a value inside a list,
// check_list adds the index afterwards.
template <class Reader>
core::Result<void, ArgumentReadError> check_domain(const nlohmann::json& value, std::string_view type, Reader reader)
{
    auto read = reader(value);
    if (!read)
        return std::unexpected(ArgumentReadError{{}, domain_reason(read.error(), type)});
    return {};
}

// Applies `item` to the elements in order and stops at the first refusal, so later faults are not
// reported. An empty array passes.
template <class Reader>
core::Result<void, ArgumentReadError> check_list(const nlohmann::json& value, std::string_view type, Reader item)
{
    // Has to come before the loop: a JSON null has size 0 and would pass as an empty list, and
    // indexing a non-array by position is an error in the JSON library.
    if (!value.is_array())
        return std::unexpected(ArgumentReadError{
            {}, "invalid type: " + describe_argument(value) + ", expected a list of " + std::string(type)});
    // The index counts from zero: when the first two elements fit and the third does not, the
    // refusal carries index 2.
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto checked = item(value[i]);
        if (!checked)
            return std::unexpected(std::move(checked).error().at_index(i));
    }
    return {};
}

// TRY hands a refusal straight to the caller. On success the index of the matching name is
// dropped, since only membership matters here.
core::Result<void, ArgumentReadError> check_enum(const nlohmann::json& value, std::string_view type,
                                                 std::span<const std::string_view> names)
{
    TRY(read_argument_enum_index(value, type, names));
    return {};
}

}  // namespace

// Computed anew on each call; the table and the export keep the declared name, while
// check_arguments looks up and reports this form.
std::string CommandArgumentSignature::wire_name() const
{
    return lower_camel_case(name);
}

std::string lower_camel_case(std::string_view snake_case)
{
    // An underscore is dropped and raises a flag that the next other character uses up, so
    // "source_paths" gives "sourcePaths". Several underscores in a row act as one, a trailing one
    // vanishes, and a leading one makes the first letter upper case.
    std::string out;
    bool upper = false;
    for (const char c : snake_case) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // Only the ASCII letters a to z are raised, independent of the locale: for 'p', 112 - 97 +
        // 65 = 80, which is 'P'. A digit after an underscore is kept as it is and still clears the
        // flag, so "a_1b" gives "a1b".
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

std::span<const CommandSignature> command_signatures()
{
    return table();
}

// A linear search with an exact comparison. The pointer refers into the static table, so callers
// may keep it and must not free it; an unknown name gives nullptr.
const CommandSignature* find_command_signature(std::string_view name)
{
    for (const auto& signature : table())
        if (signature.name == name)
            return &signature;
    return nullptr;
}

core::Result<void, ArgumentReadError> check_argument_type(std::string_view type, const nlohmann::json& value)
{
    // The readers give Results with different value types. This drops the value and keeps the
    // error, so that every branch can return the same type.
    const auto as_void = [](auto result) -> core::Result<void, ArgumentReadError> {
        if (!result)
            return std::unexpected(std::move(result).error());
        return {};
    };
    if (type == "string")
        return as_void(read_argument_string(value));
    if (type == "string[]")
        return as_void(read_argument_string_list(value));
    // Any JSON value fits, null included.
    if (type == "JsonValue")
        return {};
    if (type == "ApplicationExitAction")
        return check_enum(value, type, kExitActions);
    if (type == "ThemeSource")
        return check_enum(value, type, kThemeSources);
    if (type == "AgentQuestionAction")
        return check_enum(value, type, kQuestionActions);
    if (type == "RendererDiagnostic")
        return as_void(read_renderer_diagnostic(value));
    if (type == "RendererBreadcrumb")
        return as_void(read_renderer_breadcrumb(value));
    if (type == "AgentProvider")
        return check_domain(value, type, domain::read_agent_provider);
    if (type == "AgentAuthMethod")
        return check_domain(value, type, domain::read_agent_auth_method);
    if (type == "AgentMeetingMemberNameAndProduct")
        return check_domain(value, type, domain::read_agent_meeting_member_name_and_product);
    if (type == "AgentInstallationRequest")
        return check_domain(value, type, agent_installation::read_agent_installation_request);
    // List types are matched as whole texts; the "[]" is not parsed, so a list of another type
    // needs its own branch.
    if (type == "AgentMember[]")
        return check_list(value, "AgentMember", [](const nlohmann::json& item) {
            // The item's type is named without "[]", so a refusal says what the single element
            // should have been.
            return check_domain(item, "AgentMember", domain::read_agent_member);
        });
    if (type == "NewMeetingModelConfigurationSelection[]")
        return check_list(value, "NewMeetingModelConfigurationSelection", [](const nlohmann::json& item) {
            return check_domain(item, "NewMeetingModelConfigurationSelection",
                                domain::read_new_meeting_model_configuration_selection);
        });
    if (type == "CommonSkill[]")
        return check_list(value, "CommonSkill", [](const nlohmann::json& item) {
            return check_domain(item, "CommonSkill", domain::read_common_skill);
        });
    // Reached only for a type text that no branch above knows, which is a mistake in the table or
    // the caller and not in the value received. It therefore panics instead of answering with an
    // argument error.
    TALVARO_PANIC("argument type without a reader: " + std::string(type));
}

// Goes by the signature and not by the keys received, so extra keys are ignored. The first
// argument that fails, in signature order, gives the error.
std::optional<CommandError> check_arguments(const CommandSignature& signature, const nlohmann::json& arguments)
{
    for (const auto& argument : signature.arguments) {
        const auto wire = argument.wire_name();
        // Tested inside the loop so that the refusal can name an argument. A command without
        // arguments never gets here and accepts anything, such as a null in place of the object.
        if (!arguments.is_object())
            return invalid_argument_error(signature.name, wire, "the arguments are not a JSON object");
        const auto it = arguments.find(wire);
        // Absent and null are alike only for an optional argument: a null "subject" of
        // create_meeting is skipped. For a required one, an absent key is refused at once, while a
        // null goes on to the type's reader. The "content" of answer_agent_question may thus be
        // null but not absent, because its type is JsonValue.
        if (it == arguments.end() || it->is_null()) {
            if (argument.optional)
                continue;
            if (it == arguments.end())
                return invalid_argument_error(signature.name, wire, "missing required key `" + wire + "`");
        }
        if (argument.type == "JsonValue")
            continue;
        auto checked = check_argument_type(argument.type, *it);
        if (!checked)
            return invalid_argument_error(signature.name, wire, std::move(checked).error());
    }
    return std::nullopt;
}

nlohmann::ordered_json export_bindings()
{
    auto out = nlohmann::ordered_json::array();
    for (const auto& signature : table()) {
        auto arguments = nlohmann::ordered_json::array();
        // Each inner pair starts with a string, so the JSON library reads the braces as an object
        // and not as an array of arrays. The name goes out in its declared form, "meeting_id", not
        // the wire form.
        for (const auto& argument : signature.arguments)
            arguments.push_back({{"name", argument.name}, {"type", argument.type}, {"optional", argument.optional}});
        nlohmann::ordered_json entry{{"name", signature.name},
                                     {"asynchronous", signature.asynchronous},
                                     {"arguments", std::move(arguments)},
                                     {"replyType", signature.reply_type}};
        // The explicit conversion gives both arms of the conditional one type. Without an error
        // type the key is still written, with null as its value, so each entry has the same keys.
        entry["errorType"] = signature.error_type ? nlohmann::ordered_json(*signature.error_type) : nullptr;
        entry["description"] = signature.description ? nlohmann::ordered_json(*signature.description) : nullptr;
        out.push_back(std::move(entry));
    }
    return out;
}

// Registration must come first, since check_bindings looks the named types up in the registry. A
// refusal at either step returns before anything is exported, and one from check_bindings leaves
// `types` filled.
core::Result<nlohmann::ordered_json, domain::InterfaceTypeError> export_bindings(domain::InterfaceTypeRegistry& types)
{
    TRY(register_interface_types(types));
    TRY(check_bindings(types));
    return export_bindings();
}

}  // namespace talvaro::commands
