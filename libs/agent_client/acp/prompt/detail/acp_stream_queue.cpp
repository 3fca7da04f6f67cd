/*
 * Keeps a map from session id to its open stream and sorts incoming updates into it: activity goes
 * to the stream's ActivityUpdates, agent message text to its reply queue. Text can wake readers at
 * once, through receive_update(), or once per batch, through receive_update_quietly() for each
 * update followed by announce_updates(). Calls that go through the map take the map lock first and
 * the stream's own lock inside it; code holding a stream's lock must not reach for the map.
 */
#include "agent_client/acp/prompt/detail/acp_stream_queue.hpp"

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/acp/detail/json_member.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace talvaro::agent_client {

namespace {

using namespace std::string_view_literals;

// Answers with a reference into `params`, or to one shared null, so nothing is copied; the result
// must not outlive `params`.
const nlohmann::json& update_of_params(const nlohmann::json& params)
{
    static const nlohmann::json kNull;
    if (!params.is_object())
        return kNull;
    auto it = params.find("update");
    return it == params.end() ? kNull : *it;
}

bool has_update_kind(const nlohmann::json& update, std::string_view kind)
{
    if (!update.is_object())
        return false;
    auto it = update.find("sessionUpdate");
    return it != update.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

}  // namespace

std::optional<MessageChunk> chunk_from_update(const nlohmann::json& params)
{
    const auto& update = update_of_params(params);
    if (!has_update_kind(update, "agent_message_chunk"))
        return std::nullopt;
    MessageChunk chunk;
    auto session = params.find("sessionId");
    chunk.session_id = session == params.end() ? std::string("undefined") : value_string(*session);
    auto content = update.find("content");
    if (content != update.end() && content->is_object()) {
        auto text = content->find("text");
        if (text != content->end() && text->is_string())
            chunk.text = text->get<std::string>();
    }
    return chunk;
}

void StreamUpdates::receive(const nlohmann::json& params)
{
    const auto update = SessionUpdate::read(params);
    std::lock_guard lock(mutex_);
    // Must be read before collect(), which fills the queue: only the step from empty to filled
    // wakes readers.
    const bool was_empty = reply_queue_.empty();
    if (collect(update) && was_empty)
        readers_.notify_all();
}

bool StreamUpdates::receive_quietly(const SessionUpdate& update)
{
    std::lock_guard lock(mutex_);
    const bool was_empty = reply_queue_.empty();
    // The flag stays set until announce(), even if a reader empties the queue in between, so one
    // batch yields one true and the stream is listed once.
    if (!collect(update) || !was_empty || unannounced_)
        return false;
    unannounced_ = true;
    return true;
}

void StreamUpdates::announce()
{
    std::lock_guard lock(mutex_);
    if (!std::exchange(unannounced_, false))
        return;
    // A reader that took the text meanwhile waits for nothing.
    if (!reply_queue_.empty())
        readers_.notify_all();
}

bool StreamUpdates::collect(const SessionUpdate& digest)
{
    const auto& update = digest.update;
    activity_.receive(update, digest.kind);
    // A tool call before the first text asks for no paragraph break, as there is nothing to break
    // from.
    if (digest.kind == SessionUpdateKind::ToolCall)
        tool_call_since_text_ = has_text_;
    if (digest.kind != SessionUpdateKind::AgentMessageChunk)
        return false;
    const auto* content = find_member(update, "content"sv);
    const auto* text = content ? find_string_member(*content, "text"sv) : nullptr;
    if (!text || text->empty())
        return false;
    // Only has_text_ is kept up here; the message id and newline count serve queue_text(), which
    // no longer runs.
    if (reply_dropped_) {
        has_text_ = true;
        return false;
    }
    queue_text(*text, update);
    return true;
}

// Two chunks belong to different messages when both carry an id and the ids differ. If either
// lacks one, a tool call between them decides instead. A new message gets enough newlines in front
// to make two with those already there: after "Done.\n", "Next" has 1 + 0, so one is added and
// "\nNext" is queued.
void StreamUpdates::queue_text(std::string text, const nlohmann::json& update)
{
    const std::string* message_id = find_string_member(update, "messageId"sv);

    bool separate = false;
    if (has_text_) {
        if (last_message_id_ && message_id)
            separate = *last_message_id_ != *message_id;
        else
            separate = tool_call_since_text_;
    }
    if (separate) {
        const auto leading = std::min<std::size_t>(
            text.find_first_not_of('\n') == std::string::npos ? text.size() : text.find_first_not_of('\n'), 2);
        const std::size_t have = trailing_newlines_ + leading;
        if (have < 2)
            text.insert(0, 2 - have, '\n');
    }
    // Counted after the insertion and capped at 2, all a paragraph break needs. Text of newlines
    // alone extends the previous run, so "\n" after one trailing newline gives 2; otherwise only
    // this text's own tail counts.
    const auto last_other = text.find_last_not_of('\n');
    if (last_other == std::string::npos)
        trailing_newlines_ = static_cast<unsigned>(std::min<std::size_t>(2, trailing_newlines_ + text.size()));
    else
        trailing_newlines_ = static_cast<unsigned>(std::min<std::size_t>(2, text.size() - 1 - last_other));

    // Assigned in place: the same id from chunk to chunk costs no allocation.
    if (!message_id)
        last_message_id_.reset();
    else if (last_message_id_)
        *last_message_id_ = *message_id;
    else
        last_message_id_.emplace(*message_id);
    has_text_ = true;
    tool_call_since_text_ = false;
    reply_queue_.push_back(ReplyChunkFromAgent{std::move(text), false});
}

std::vector<ReplyChunkFromAgent> StreamUpdates::take_reply()
{
    std::vector<ReplyChunkFromAgent> taken;
    take_reply(taken);
    return taken;
}

// Anything left in `taken` would land in the queue and be read again as new text.
void StreamUpdates::take_reply(std::vector<ReplyChunkFromAgent>& taken)
{
    std::lock_guard lock(mutex_);
    taken.swap(reply_queue_);
}

std::vector<ActivityChunkFromAgent> StreamUpdates::take_activity()
{
    std::lock_guard lock(mutex_);
    return activity_.take_chunks();
}

void StreamUpdates::stop_activity()
{
    std::lock_guard lock(mutex_);
    activity_.stop();
}

void StreamUpdates::drop_reply()
{
    std::vector<ReplyChunkFromAgent> dropped;  // freed after the lock is released
    {
        std::lock_guard lock(mutex_);
        reply_dropped_ = true;
        dropped.swap(reply_queue_);
    }
}

bool StreamUpdates::has_text() const
{
    std::lock_guard lock(mutex_);
    return has_text_;
}

bool StreamUpdates::select_ready() const
{
    std::lock_guard lock(mutex_);
    // Text of a batch still being routed waits for its announcement: a reader that came by in
    // the middle would take part of it and hand on a smaller batch than the router read.
    return !reply_queue_.empty() && !unannounced_;
}

void StreamUpdates::select_attach(core::detail::Notifier& notifier) const
{
    std::lock_guard lock(mutex_);
    // Registered by address: the notifier must be detached before it is destroyed.
    readers_.add(&notifier);
}

void StreamUpdates::select_detach(core::detail::Notifier& notifier) const
{
    std::lock_guard lock(mutex_);
    readers_.remove(&notifier);
}

AcpStreamQueue::AcpStreamQueue(std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()), interval_(interval)
{
}

std::shared_ptr<StreamUpdates> AcpStreamQueue::open(const std::string& session_id) const
{
    auto stream = std::make_shared<StreamUpdates>();
    std::lock_guard lock(state_->mutex);
    state_->streams.insert_or_assign(session_id, stream);
    return stream;
}

void AcpStreamQueue::receive_update(const nlohmann::json& params) const
{
    if (!params.is_object())
        return;
    auto session = params.find("sessionId");
    if (session == params.end() || !session->is_string())
        return;
    // Held through receive(), so a concurrent close() waits, and once that returns no update
    // reaches the stream by this path.
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session->get_ref<const std::string&>());
    if (it != state_->streams.end())
        it->second->receive(params);
}

void AcpStreamQueue::receive_update_quietly(const SessionUpdate& update) const
{
    if (!update.session_id)
        return;
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(*update.session_id);
    // The list shares ownership, so a stream closed before announce_updates() still exists when
    // its turn comes.
    if (it != state_->streams.end() && it->second->receive_quietly(update))
        state_->unannounced.push_back(it->second);
}

void AcpStreamQueue::announce_updates() const
{
    std::lock_guard lock(state_->mutex);
    for (const auto& stream : state_->unannounced)
        stream->announce();
    state_->unannounced.clear();
}

std::shared_ptr<StreamUpdates> AcpStreamQueue::state(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session_id);
    return it == state_->streams.end() ? nullptr : it->second;
}

void AcpStreamQueue::close(std::string_view session_id) const
{
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the stream is freed with the map unlocked.
    std::shared_ptr<StreamUpdates> removed;
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session_id);
    if (it != state_->streams.end()) {
        removed = std::move(it->second);
        state_->streams.erase(it);
    }
}

// A caller may hold a stream that open() has since replaced; comparing pointers keeps it from
// closing the successor.
void AcpStreamQueue::close(std::string_view session_id, const std::shared_ptr<StreamUpdates>& stream) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session_id);
    if (it != state_->streams.end() && it->second == stream)
        state_->streams.erase(it);
}

// An unknown or closed session gives an empty list, the same as a stream with no activity waiting.
std::vector<ActivityChunkFromAgent> AcpStreamQueue::flush_activity(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session_id);
    if (it == state_->streams.end())
        return {};
    return it->second->take_activity();
}

void AcpStreamQueue::stop_activity(std::string_view session_id) const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->streams.find(session_id);
    if (it != state_->streams.end())
        it->second->stop_activity();
}

}  // namespace talvaro::agent_client
