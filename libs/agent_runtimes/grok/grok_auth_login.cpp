/*
 * Picks a verification link and a device code out of the output of a login process and hands them
 * to a handler once. Output comes in pieces through DeviceLoginOutput or from a descriptor through
 * read_device_login_output, and both pass it line by line to update_device_prompt. What was found
 * so far sits in SharedDevicePromptParts behind a mutex, so two streams sharing it can each supply
 * one half.
 */
#include "agent_runtimes/grok/grok_auth_login.hpp"

#include "core/line_reader.hpp"
#include "core/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <vector>

namespace talvaro::agent_runtimes::grok {

namespace auth_login_impl {
namespace {

bool is_terminal_punctuation(char c)
{
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte == 0x7F)
        return true;
    switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '<':
    case '>':
    case '[':
    case ']': return true;
    default: return false;
    }
}

bool is_code_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The words of a UTF-8 line, split at Unicode white space.
std::vector<std::string_view> words(std::string_view line)
{
    // The views point into `line`, so its text has to outlive the result.
    std::vector<std::string_view> found;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto length = static_cast<std::int32_t>(line.size());
    std::int32_t offset = 0;
    std::int32_t word_start = -1;
    while (offset < length) {
        const auto start = offset;
        UChar32 code_point = 0;
        U8_NEXT(bytes, offset, length, code_point);
        // Malformed bytes give a negative code point and count as part of a word.
        const bool space = code_point >= 0 && u_isUWhiteSpace(code_point);
        if (space && word_start >= 0) {
            found.push_back(
                line.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(start - word_start)));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = start;
        }
    }
    if (word_start >= 0)
        found.push_back(line.substr(static_cast<std::size_t>(word_start)));
    return found;
}

}  // namespace
}  // namespace auth_login_impl

std::string_view trim_terminal_punctuation(std::string_view word)
{
    while (!word.empty() && auth_login_impl::is_terminal_punctuation(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && auth_login_impl::is_terminal_punctuation(word.back()))
        word.remove_suffix(1);
    return word;
}

bool is_device_code(std::string_view word)
{
    // "ABCD-1234" fits: nine characters with the first hyphen at index 4. A second hyphen fails in
    // the loop, as it is no code character.
    if (word.size() != 9 || word.find('-') != 4)
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i != 4 && !auth_login_impl::is_code_character(word[i]))
            return false;
    return true;
}

std::optional<GrokDeviceLoginPrompt> SharedDevicePromptParts::update(std::string_view line)
{
    // Kept in a variable because line_words only points into it. Decoding and splitting happen
    // before the lock is taken.
    const auto decoded = core::decode_lossy(line);
    const auto line_words = auth_login_impl::words(decoded);
    std::lock_guard lock(mutex_);
    // The first match stays, and later lines cannot change it. Link and code are sought
    // separately, so they may come on different lines and in either order.
    if (!parts_.verification_url) {
        for (const auto word : line_words) {
            const auto trimmed = trim_terminal_punctuation(word);
            if (trimmed.size() >= 8 && trimmed.starts_with("https://")) {
                parts_.verification_url = std::string(trimmed);
                break;
            }
        }
    }
    if (!parts_.user_code) {
        for (const auto word : line_words) {
            const auto trimmed = trim_terminal_punctuation(word);
            if (is_device_code(trimmed)) {
                parts_.user_code = std::string(trimmed);
                break;
            }
        }
    }
    // Only the call that completes the pair gets past this test; earlier and later ones return
    // nothing.
    if (parts_.reported || !parts_.verification_url || !parts_.user_code)
        return std::nullopt;
    parts_.reported = true;
    return GrokDeviceLoginPrompt{*parts_.verification_url, *parts_.user_code};
}

DevicePromptParts SharedDevicePromptParts::snapshot() const
{
    std::lock_guard lock(mutex_);
    return parts_;
}

// update runs before the handler is tested, so a pair found with an empty handler still counts as
// reported.
void update_device_prompt(std::string_view line, SharedDevicePromptParts& parts, const GrokPromptHandler& handler)
{
    // `reported` is set under the lock, so the handler runs once without the lock held.
    if (auto prompt = parts.update(line); prompt && handler)
        handler(*prompt);
}

namespace {

// A line longer than this is no prompt line; what is held of it is taken as one.
constexpr std::size_t kMaxDeviceLoginLine = 64 * 1024;

}  // namespace

// `parts` is dereferenced for each line and must not be null; `handler` may be null or empty.
DeviceLoginOutput::DeviceLoginOutput(std::shared_ptr<SharedDevicePromptParts> parts,
                                     std::shared_ptr<const GrokPromptHandler> handler)
    : parts_(std::move(parts)), handler_(std::move(handler))
{
}

void DeviceLoginOutput::line(std::string_view text) const
{
    update_device_prompt(text, *parts_, handler_ ? *handler_ : GrokPromptHandler{});
}

void DeviceLoginOutput::received(std::string_view bytes)
{
    // After "ab\ncd" the line "ab" is passed on and "cd" is held; a following "e\n" completes
    // "cde".
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        if (pending_.empty()) {
            line(bytes.substr(0, end));
        } else {
            pending_.append(bytes.substr(0, end));
            // The line is a view of pending_, so clearing has to wait until the call returns.
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    pending_.append(bytes);
    // Bounds the memory held for output without line feeds. Whatever follows of such a line is
    // treated as the start of a new one.
    if (pending_.size() > kMaxDeviceLoginLine) {
        line(pending_);
        pending_.clear();
    }
}

// Passes on a last line that had no line feed, so it belongs after the final received call. A
// second call finds nothing held.
void DeviceLoginOutput::finish()
{
    if (!pending_.empty())
        line(pending_);
    pending_.clear();
}

// Takes ownership of the descriptor and returns when the reader yields no further line.
void read_device_login_output(core::UniqueFd stream, const std::shared_ptr<SharedDevicePromptParts>& parts,
                              const std::shared_ptr<const GrokPromptHandler>& handler)
{
    core::LineReader reader(std::move(stream));
    while (const auto line = reader.next_line_view())
        update_device_prompt(*line, *parts, handler ? *handler : GrokPromptHandler{});
}

bool can_run_grok_login(const std::optional<agent_client::AcpProcessCommand>& command,
                        const std::optional<agent_client::EnvironmentMap>& environment)
{
    if (!command)
        return false;
    // The presence of the variable decides, even with an empty value, both in this process and in
    // the given environment.
    if (std::getenv("NO_BROWSER") != nullptr)
        return false;
    return !(environment && environment->contains("NO_BROWSER"));
}

}  // namespace talvaro::agent_runtimes::grok
