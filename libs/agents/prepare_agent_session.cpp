/*
 * Takes one agent client through start, model selection and setup prompt, with an abandonment
 * check after each step. prepare_agent_session wraps that sequence with the handling of stop
 * requests, the stop after a failure and the end of the attempt. The session is registered after
 * the last check, so a preparation that returns an error has not registered its client.
 */
#include "agents/prepare_agent_session.hpp"

#include "core/scope_guard.hpp"
#include "core/time_format.hpp"
#include "domain/meeting/discussion_message_prompt.hpp"

#include <chrono>
#include <limits>

namespace talvaro::agents {

namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a wall-clock adjustment cannot distort a duration. Fractions are cut
// off: 1.9 ms gives 1.
std::uint64_t elapsed_ms(Clock::time_point since)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

}  // namespace

// The registry only adds to its abandoned meetings, so once this fails for a meeting it also fails
// for every later preparation of it.
core::Result<void, AgentClientError> ensure_active(const FormationAttemptRegistry& attempts,
                                                   std::string_view meeting_id)
{
    if (attempts.is_cancelled(meeting_id))
        return std::unexpected(
            AgentClientError(AgentClientErrorCode::Cancelled, std::string(kMeetingFormationAbandonedMessage)));
    return {};
}

SetupPromptContext setup_context(std::string_view meeting_id, const domain::MeetingMember& member,
                                 const std::vector<domain::MeetingRecallEntry>& recall_entries)
{
    const auto& type = member.agent_member.agent_type;
    SetupPromptContext context;
    context.meeting_id = std::string(meeting_id);
    context.meeting_member_id = member.id;
    context.agent_provider = std::string(domain::to_wire(type.provider));
    if (type.product)
        context.agent_product_name = std::string(domain::to_wire(type.product->name));
    context.recall_entry_count = static_cast<std::uint32_t>(recall_entries.size());
    return context;
}

std::string setup_message(const domain::Meeting& meeting, const domain::MeetingMember& member,
                          const std::vector<domain::MeetingRecallEntry>& recall_entries)
{
    return domain::build_discussion_message(meeting, domain::PromptType::MeetingSetup, "Host", "None",
                                            domain::meeting_recall_markdown(recall_entries), &member);
}

void log_preparation_timing(logging::MainLog& log, const SetupPromptContext& context, std::string_view event,
                            std::optional<std::uint64_t> step_elapsed_ms, std::uint64_t total_elapsed_ms)
{
    auto meta = context_meta(context);
    // Without a step time the key is left out, as in the join-ready line, which reports only the
    // total.
    if (step_elapsed_ms)
        meta["stepElapsedMs"] = *step_elapsed_ms;
    meta["totalElapsedMs"] = total_elapsed_ms;
    log.info(event, meta);
}

std::uint64_t system_clock_ms()
{
    const auto millis = core::unix_millis(std::chrono::system_clock::now());
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

std::string now()
{
    return core::now_rfc3339_millis_utc();
}

core::Result<domain::MeetingMember, AgentClientError> try_prepare_agent_session(const AgentSessionPreparation& p)
{
    const auto context = setup_context(p.meeting.id, p.member, p.recall_entries);
    const auto total_start = Clock::now();
    auto step_start = total_start;

    auto session_id = TRY(p.client->start(p.initial_prompt));
    log_preparation_timing(p.log, context, "formation:member:session-start:complete", elapsed_ms(step_start),
                           elapsed_ms(total_start));
    // The check follows the timing line, so a step that completed is still logged when the meeting
    // was abandoned during it.
    TRY(ensure_active(p.attempts, p.meeting.id));

    step_start = Clock::now();
    TRY(p.client->set_model_selection(p.member.model_configuration));
    log_preparation_timing(p.log, context, "formation:member:model-selection:complete", elapsed_ms(step_start),
                           elapsed_ms(total_start));
    TRY(ensure_active(p.attempts, p.meeting.id));

    TRY(drain_setup_prompt(*p.client, setup_message(p.meeting, p.member, p.recall_entries), context, system_clock_ms,
                           p.log));
    TRY(ensure_active(p.attempts, p.meeting.id));
    log_preparation_timing(p.log, context, "formation:member:join-ready", std::nullopt, elapsed_ms(total_start));

    // The id is copied here because it is moved into the returned member below; the registry
    // shares ownership of the client.
    p.sessions.set(session_id, p.client);
    auto joined = p.member;
    joined.agent_session_id = std::move(session_id);
    joined.status = domain::MeetingMemberStatus::Joined;
    joined.updated_at = now();
    return joined;
}

core::Result<domain::MeetingMember, AgentClientError> prepare_agent_session(const AgentSessionPreparation& p)
{
    // Runs on every path, also when a step throws past us.
    core::ScopeGuard finish([&] { p.attempts.finish(p.member.id); });
    // Declared after the guard and so destroyed before it: the callback is deregistered, and one
    // running on another thread has ended, before the attempt finishes. If stop was already
    // requested, the callback runs right here, before start().
    std::stop_callback stop_on_request(p.stop, [client = p.client] {
        core::discard(client->stop());  // the running call returns with its own error
    });
    auto prepared = try_prepare_agent_session(p);
    // This stop comes before the guard fires, so a cancel_meeting waiting on the attempt returns
    // only after it. A client may get stop() more than once: from cancel_meeting, from the
    // callback and from here.
    if (!prepared)
        TRY(p.client->stop());
    return prepared;
}

}  // namespace talvaro::agents
