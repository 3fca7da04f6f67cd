/*
 * Carries agent permission requests and questions to listeners and the chosen answer back to the
 * agent. A request gets the meeting details registered for its session, is either cancelled as a
 * known no-op or stored with its responder under its interaction id, and is then announced; submit
 * or cancel_session takes it out, answers the agent and publishes a resolution. Workspace requests
 * first try a remembered choice and otherwise take the same path with added options and a wrapping
 * responder. Register a session's context before its requests arrive, since it is read once, on
 * receipt.
 */
#include "agent_client/permissions/agent_interaction_broker.hpp"

#include "core/text.hpp"
#include "domain/agents/agent_types.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace talvaro::agent_client {

namespace broker_detail {

using PermissionResolutionListener = std::shared_ptr<const std::function<void(PermissionResolution)>>;

enum class WorkspaceChoice { Allow, Reject };

// A pending request with the callback to its agent. submit and cancel_session move it out of the
// map whole, so whoever takes it is the one that answers.
struct RecordValue {
    PendingPermissionRequest request;
    PermissionResponder responder;
};

using SelectionKey = std::pair<std::string, std::string>;  // session id, workspace key

// Ids of the options the broker itself adds. The agent does not know them, so
// remember_workspace_selection translates them into one of the agent's own options.
constexpr std::string_view kAllowAlwaysId = "talvaro:allow_always";
constexpr std::string_view kRejectAlwaysId = "talvaro:reject_always";

}  // namespace broker_detail

using namespace broker_detail;

// Unsubscribe handles hold this too, so they still work after the broker is gone. The mutex guards
// the maps and the id counter; log is set in the constructor and read without the lock.
struct AgentInteractionBroker::State {
    mutable std::mutex mutex;
    std::map<std::string, MeetingInteractionContext, std::less<>> contexts;
    std::map<std::uint64_t, PendingPermissionListener> pending_listeners;
    std::map<std::uint64_t, PermissionResolutionListener> resolution_listeners;
    std::map<std::string, RecordValue, std::less<>> pending_requests;
    std::map<SelectionKey, WorkspaceChoice> workspace_selections;
    std::uint64_t next_listener_id = 0;
    std::shared_ptr<logging::MainLog> log;
};

namespace {

std::optional<MeetingInteractionContext> registered_context(AgentInteractionBroker::State& state,
                                                            std::string_view session_id)
{
    std::lock_guard lock(state.mutex);
    auto it = state.contexts.find(session_id);
    if (it == state.contexts.end())
        return std::nullopt;
    return it->second;
}

PendingPermissionRequest pending_from(AgentPermissionRequest request,
                                      const std::optional<MeetingInteractionContext>& context)
{
    PendingPermissionRequest pending;
    // Must stay ahead of the moves below, which empty both ids.
    pending.id = interaction_id(request.session_id, request.request_id);
    pending.acp_request_id = std::move(request.request_id);
    pending.agent_session_id = std::move(request.session_id);
    pending.tool_call = std::move(request.tool_call);
    pending.options = std::move(request.options);
    // Without a context these fields keep their defaults, so suppression_reason has no product
    // name to match.
    if (context) {
        pending.meeting_id = context->meeting_id;
        pending.meeting_member_id = context->meeting_member_id;
        pending.agent_member_name = context->agent_member_name;
        pending.agent_provider = context->agent_provider;
        pending.agent_product_name = context->agent_product_name;
    }
    return pending;
}

// The Selected status is only a starting value; submit, cancel_session and failed_resolution each
// overwrite it.
PermissionResolution resolution_from(const PendingPermissionRequest& request)
{
    PermissionResolution resolution;
    resolution.id = request.id;
    resolution.status = PermissionResolutionStatus::Selected;
    resolution.meeting_id = request.meeting_id;
    resolution.meeting_member_id = request.meeting_member_id;
    resolution.agent_member_name = request.agent_member_name;
    resolution.agent_provider = request.agent_provider;
    resolution.agent_product_name = request.agent_product_name;
    resolution.agent_session_id = request.agent_session_id;
    resolution.tool_title = request.tool_call.title;
    return resolution;
}

// With a request the resolution carries its session, meeting and tool details; with null it
// carries just the id that was asked for.
PermissionResolution failed_resolution(std::string_view id, std::string reason, const PendingPermissionRequest* request)
{
    PermissionResolution resolution;
    if (request) {
        resolution = resolution_from(*request);
    } else {
        resolution.id = std::string(id);
    }
    resolution.status = PermissionResolutionStatus::Failed;
    resolution.reason = std::move(reason);
    return resolution;
}

// Returns the reason to log, or nullopt to let the request through. The whole normalized title
// must match: "Execute  TRUE" becomes "execute true" and is suppressed, while "execute true && ls"
// is not.
std::optional<std::string_view> suppression_reason(const PendingPermissionRequest& request)
{
    if (request.agent_product_name != domain::to_wire(domain::AgentProductName::GrokBuild))
        return std::nullopt;
    const auto title = normalized_tool_title(request.tool_call.title.value_or(""));
    if (title == "execute echo tl_silent_ack" || title == "execute echo \"tl_silent_ack\"" ||
        title == "execute echo 'tl_silent_ack'")
        return "grok-build-silent-ack-echo";
    if (title == "execute true")
        return "grok-build-no-op-true";
    return std::nullopt;
}

// The kind is raw JSON that may be absent or not a string. get_ref would throw on another type, so
// the type is tested first and such a kind matches nothing.
bool tool_kind_is(const PermissionToolCall& tool_call, std::string_view kind)
{
    return tool_call.kind && tool_call.kind->is_string() && tool_call.kind->get_ref<const std::string&>() == kind;
}

// Words the added options after what the remembered key covers: workspace_selection_key keeps the
// input of execute and fetch, hence "this exact". Keep the two functions in step.
std::string_view workspace_description(const PermissionToolCall& tool_call)
{
    if (tool_kind_is(tool_call, "read"))
        return "workspace file reads";
    if (tool_kind_is(tool_call, "fetch"))
        return "this exact research request";
    if (tool_kind_is(tool_call, "execute"))
        return "this exact command request";
    return "workspace file changes";
}

const PermissionOption* first_option_of_kind(const std::vector<PermissionOption>& options, std::string_view kind)
{
    auto it = std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.kind == kind; });
    return it == options.end() ? nullptr : &*it;
}

// Cancels when the agent offered no option of this kind, so it is not left waiting.
void answer_with_kind(const PermissionResponder& responder, const std::vector<PermissionOption>& options,
                      std::string_view kind)
{
    if (const auto* option = first_option_of_kind(options, kind))
        responder.select(option->option_id);
    else
        responder.cancel();
}

// Runs when the Host answers a request wrapped by receive_workspace. The agent's own options pass
// through unchanged; an added one is stored and sent as the agent's matching once option. If the
// agent offered id "a" of kind allow_once, choosing talvaro:allow_always stores Allow and selects
// "a".
void remember_workspace_selection(const std::weak_ptr<AgentInteractionBroker::State>& weak_state,
                                  const SelectionKey& key, const std::vector<PermissionOption>& offered,
                                  std::string option_id, const PermissionResponder& agent)
{
    std::optional<WorkspaceChoice> choice;
    if (option_id == kAllowAlwaysId)
        choice = WorkspaceChoice::Allow;
    else if (option_id == kRejectAlwaysId)
        choice = WorkspaceChoice::Reject;
    if (!choice) {
        agent.select(std::move(option_id));
        return;
    }
    // If the broker's state is gone the choice is not stored, but the agent is still answered.
    // Storing comes first so that a matching request sent in reaction to the answer already finds
    // the choice.
    if (auto state = weak_state.lock()) {
        std::lock_guard lock(state->mutex);
        state->workspace_selections[key] = *choice;
    }
    answer_with_kind(agent, offered, *choice == WorkspaceChoice::Allow ? "allow_once" : "reject_once");
}

}  // namespace

// An "execute" call with input {"command":"ls"} gives ["execute",{"command":"ls"}], so a different
// command asks again. Kind "edit" gives ["edit",null] whatever the input, so one choice covers
// that kind for the session.
std::string workspace_selection_key(const PermissionToolCall& tool_call)
{
    nlohmann::json key = nlohmann::json::array();
    key.push_back(tool_call.kind.value_or(nullptr));
    const bool keeps_input = tool_kind_is(tool_call, "execute") || tool_kind_is(tool_call, "fetch");
    key.push_back(keeps_input && tool_call.raw_input ? *tool_call.raw_input : nlohmann::json(nullptr));
    // Invalid UTF-8 in the input is replaced, where the default handler would throw.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For "Execute", two spaces and "TRUE", the first space sets pending_space, the second leaves it
// set, and the T writes one space before its own "t", giving "execute true". Only ASCII letters
// are lowered; other bytes are copied unchanged.
std::string normalized_tool_title(std::string_view title)
{
    std::string result;
    result.reserve(title.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < title.size()) {
        if (const std::size_t length = core::leading_unicode_white_space(title.substr(pos))) {
            // White space is only noted here and written once another character follows, so
            // leading and trailing runs vanish.
            pending_space = !result.empty();
            pos += length;
            continue;
        }
        const char c = title[pos++];
        // Skipped before the pending space is written, so that space still goes ahead of the next
        // kept character.
        if (c == '`')
            continue;
        if (pending_space) {
            result += ' ';
            pending_space = false;
        }
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

AgentInteractionBroker::AgentInteractionBroker(std::shared_ptr<logging::MainLog> log)
    : state_(std::make_shared<State>())
{
    state_->log = logging::require_log(std::move(log), "AgentInteractionBroker");
}

UnsubscribeHandle AgentInteractionBroker::on_pending(std::function<void(PendingPermissionRequest)> listener)
{
    const auto id = add_pending_listener(
        std::make_shared<const std::function<void(PendingPermissionRequest)>>(std::move(listener)));
    return UnsubscribeHandle([state = state_, id] {
        // Declared before the lock so that it is destroyed after the unlock: destroying the
        // listener can run destructors of whatever it captured, which must not happen under the
        // mutex.
        PendingPermissionListener removed;
        std::lock_guard lock(state->mutex);
        if (auto it = state->pending_listeners.find(id); it != state->pending_listeners.end()) {
            removed = std::move(it->second);
            state->pending_listeners.erase(it);
        }
    });
}

std::uint64_t AgentInteractionBroker::add_pending_listener(PendingPermissionListener listener)
{
    std::lock_guard lock(state_->mutex);
    const auto id = ++state_->next_listener_id;
    state_->pending_listeners.emplace(id, std::move(listener));
    return id;
}

UnsubscribeHandle AgentInteractionBroker::on_resolution(std::function<void(PermissionResolution)> listener)
{
    auto shared = std::make_shared<const std::function<void(PermissionResolution)>>(std::move(listener));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = ++state_->next_listener_id;
        state_->resolution_listeners.emplace(id, std::move(shared));
    }
    return UnsubscribeHandle([state = state_, id] {
        // Outlives the lock for the same reason as in on_pending.
        PermissionResolutionListener removed;
        std::lock_guard lock(state->mutex);
        if (auto it = state->resolution_listeners.find(id); it != state->resolution_listeners.end()) {
            removed = std::move(it->second);
            state->resolution_listeners.erase(it);
        }
    });
}

// Registering a session again replaces its context for later requests; pending ones keep the
// details already copied into them.
void AgentInteractionBroker::register_session_context(std::string session_id, MeetingInteractionContext context)
{
    std::lock_guard lock(state_->mutex);
    state_->contexts.insert_or_assign(std::move(session_id), std::move(context));
}

void AgentInteractionBroker::receive(AgentPermissionRequest request, PermissionResponder responder)
{
    const auto context = registered_context(*state_, request.session_id);
    auto pending = pending_from(std::move(request), context);

    // A suppressed request never becomes pending, so neither pending nor resolution listeners hear
    // of it.
    if (const auto reason = suppression_reason(pending)) {
        state_->log->warn("permission:suppress",
                          {{"subsystem", "permission"}, {"id", pending.id}, {"reason", *reason}});
        responder.cancel();
        return;
    }

    // Filled under the lock and used after it, because callbacks may re-enter the broker and
    // std::mutex is not recursive.
    std::optional<PermissionResponder> replaced;
    std::vector<PendingPermissionListener> listeners;
    {
        std::lock_guard lock(state_->mutex);
        auto record = RecordValue{pending, std::move(responder)};
        if (auto it = state_->pending_requests.find(pending.id); it != state_->pending_requests.end()) {
            // No resolution is published for the replaced request, because its id stays pending
            // with the new one.
            replaced = std::move(it->second.responder);
            it->second = std::move(record);
        } else {
            state_->pending_requests.emplace(pending.id, std::move(record));
        }
        listeners.reserve(state_->pending_listeners.size());
        for (const auto& [id, listener] : state_->pending_listeners)
            listeners.push_back(listener);
    }
    // The agent of a replaced entry would otherwise wait for an answer that can no longer come.
    if (replaced)
        replaced->cancel();
    // The request is already stored, so a listener may submit an answer from inside this call.
    for (const auto& listener : listeners)
        (*listener)(pending);
}

void AgentInteractionBroker::receive_workspace(AgentPermissionRequest request, PermissionResponder responder)
{
    SelectionKey key{request.session_id, workspace_selection_key(request.tool_call)};
    std::optional<WorkspaceChoice> remembered;
    {
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->workspace_selections.find(key); it != state_->workspace_selections.end())
            remembered = it->second;
    }
    // Answered on the spot, so nothing becomes pending and no listener is told. The option is
    // looked up in this request's own list, not in that of the request where the choice was made.
    if (remembered) {
        answer_with_kind(responder, request.options,
                         *remembered == WorkspaceChoice::Allow ? "allow_once" : "reject_once");
        return;
    }

    // Copied before options are added, so the wrapper later searches only what the agent itself
    // offered.
    auto offered = request.options;
    // Weak because the wrapping responder is stored inside State; a strong reference would be a
    // cycle keeping State alive for as long as the request is pending.
    std::weak_ptr<State> weak_state = state_;
    PermissionResponder wrapping(
        [weak_state, key, offered, agent = responder](std::string option_id) {
            remember_workspace_selection(weak_state, key, offered, std::move(option_id), agent);
        },
        [agent = responder] { agent.cancel(); });

    const auto description = std::string(workspace_description(request.tool_call));
    // Added only beside a matching once option, since that is what the agent will be sent; without
    // one the choice would end as a cancel.
    if (first_option_of_kind(offered, "allow_once"))
        request.options.push_back(
            {std::string(kAllowAlwaysId), "Allow " + description + " for this session", "allow_always"});
    if (first_option_of_kind(offered, "reject_once"))
        request.options.push_back(
            {std::string(kRejectAlwaysId), "Reject " + description + " for this session", "reject_always"});
    // The wrapper translates the answer for the agent, but the published resolution names the
    // added option, as submit builds it from the option chosen.
    receive(std::move(request), std::move(wrapping));
}

// Fills in the context as for a permission request, though without provider and product name, then
// hands over to the question channel, which has its own records and lock.
void AgentInteractionBroker::receive_agent_question(AgentQuestionRequest question, AgentQuestionResponder responder)
{
    const auto context = registered_context(*state_, question.session_id);
    PendingAgentQuestion pending;
    pending.id = interaction_id(question.session_id, question.request_id);
    pending.agent_session_id = std::move(question.session_id);
    pending.message = std::move(question.message);
    pending.requested_schema = std::move(question.requested_schema);
    if (context) {
        pending.meeting_id = context->meeting_id;
        pending.meeting_member_id = context->meeting_member_id;
        pending.agent_member_name = context->agent_member_name;
    }
    questions_.receive(std::move(pending), std::move(responder));
}

// Taking the record out under the lock lets just one of two concurrent valid answers reach the
// agent; the other finds nothing pending. Failures return false and publish a Failed resolution.
// After an unknown option id the request stays pending and can still be answered.
bool AgentInteractionBroker::submit(std::string_view request_id, std::string option_id)
{
    std::optional<RecordValue> record;
    std::optional<PendingPermissionRequest> unanswerable;
    PermissionOption chosen;
    {
        // The option is checked before the entry is taken out, so a concurrent valid answer to
        // the same request is never turned away while this one is looked at.
        std::lock_guard lock(state_->mutex);
        auto it = state_->pending_requests.find(request_id);
        if (it != state_->pending_requests.end()) {
            const auto& options = it->second.request.options;
            auto option = std::find_if(options.begin(), options.end(),
                                       [&](const auto& candidate) { return candidate.option_id == option_id; });
            if (option == options.end()) {
                unanswerable = it->second.request;
            } else {
                // Copied before the record is moved, since option points into it.
                chosen = *option;
                record = std::move(it->second);
                state_->pending_requests.erase(it);
            }
        }
    }
    if (unanswerable) {
        resolve(failed_resolution(request_id, "option-not-found", &*unanswerable));
        return false;
    }
    if (!record) {
        resolve(failed_resolution(request_id, "request-not-pending", nullptr));
        return false;
    }

    record->responder.select(chosen.option_id);
    auto resolution = resolution_from(record->request);
    resolution.selected_option_id = chosen.option_id;
    resolution.selected_option_name = chosen.name;
    resolution.selected_option_kind = chosen.kind;
    // The status follows the option's kind, not its id: both reject kinds give Rejected, and any
    // other kind, such as allow_once, gives Selected.
    resolution.status = chosen.kind == "reject_once" || chosen.kind == "reject_always"
        ? PermissionResolutionStatus::Rejected
        : PermissionResolutionStatus::Selected;
    resolve(resolution);
    return true;
}

std::vector<PendingPermissionRequest> AgentInteractionBroker::pending() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<PendingPermissionRequest> requests;
    requests.reserve(state_->pending_requests.size());
    for (const auto& [id, record] : state_->pending_requests)
        requests.push_back(record.request);
    return requests;
}

// The session's context stays registered, so requests that arrive later still get their meeting
// details.
void AgentInteractionBroker::cancel_session(std::string_view session_id)
{
    questions_.cancel_session(session_id);

    // Ids are collected first and each entry is then taken out under its own lock, because cancel
    // and resolve run unlocked and may change the map.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->workspace_selections, [&](const auto& entry) { return entry.first.first == session_id; });
        for (const auto& [id, record] : state_->pending_requests)
            if (record.request.agent_session_id == session_id)
                ids.push_back(id);
    }
    for (const auto& id : ids) {
        std::optional<RecordValue> record;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->pending_requests.find(id);
            // Another caller answered or withdrew this request after the ids were collected.
            if (it == state_->pending_requests.end())
                continue;
            record = std::move(it->second);
            state_->pending_requests.erase(it);
        }
        record->responder.cancel();
        auto resolution = resolution_from(record->request);
        resolution.status = PermissionResolutionStatus::Cancelled;
        resolve(resolution);
    }
}

// Copying the shared pointers keeps each listener alive through its call, even if it is
// unsubscribed meanwhile; such a listener may still get this one resolution.
void AgentInteractionBroker::resolve(const PermissionResolution& resolution) const
{
    std::vector<PermissionResolutionListener> listeners;
    {
        std::lock_guard lock(state_->mutex);
        listeners.reserve(state_->resolution_listeners.size());
        for (const auto& [id, listener] : state_->resolution_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        (*listener)(resolution);
}

std::vector<PendingPermissionRequest> AgentInteractionBroker::pending_permissions() const
{
    return pending();
}

bool AgentInteractionBroker::respond_to_permission(std::string_view request_id, std::string option_id)
{
    return submit(request_id, std::move(option_id));
}

std::vector<PendingAgentQuestion> AgentInteractionBroker::pending_agent_questions() const
{
    return questions_.pending();
}

bool AgentInteractionBroker::answer_agent_question(std::string_view request_id, AgentQuestionAction action,
                                                   nlohmann::json content)
{
    return questions_.submit(request_id, action, std::move(content));
}

}  // namespace talvaro::agent_client
