#include "agent_client/acp/detail/acp_errors.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace talvaro::agent_client {

namespace {

std::string lowered_copy(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

bool is_word_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::vector<std::string_view> words_of(std::string_view lowered)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < lowered.size()) {
        while (i < lowered.size() && !is_word_char(static_cast<unsigned char>(lowered[i])))
            ++i;
        std::size_t start = i;
        while (i < lowered.size() && is_word_char(static_cast<unsigned char>(lowered[i])))
            ++i;
        if (i > start)
            words.push_back(lowered.substr(start, i - start));
    }
    return words;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set)
{
    return std::find(set.begin(), set.end(), word) != set.end();
}

// auth, authn, authenticate(d), authentication, authorize(d), authorization, unauthorized,
// reauth, oauth... but not author, authored, authority.
bool is_auth_word(std::string_view word)
{
    for (std::string_view prefix : {"un", "re", "o"}) {
        if (word.starts_with(prefix) && word.substr(prefix.size()).starts_with("auth")) {
            word.remove_prefix(prefix.size());
            break;
        }
    }
    if (!word.starts_with("auth"))
        return false;
    std::string_view rest = word.substr(4);
    return rest.empty() || rest == "s" || rest == "n" || rest == "z" || rest.starts_with("entic") ||
        rest.starts_with("oriz") || rest.starts_with("oris");
}

bool is_token_word(std::string_view word)
{
    return word == "token" || word == "tokens";
}

bool contains_word_pair(const std::vector<std::string_view>& words, std::string_view first,
                        bool (*second)(std::string_view))
{
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == first && second(words[i + 1]))
            return true;
    return false;
}

bool is_key_word(std::string_view w)
{
    return w == "key" || w == "keys";
}
bool is_credential_word(std::string_view w)
{
    return w == "credential" || w == "credentials";
}

std::string_view or_fallback(std::string_view message, std::string_view fallback)
{
    return message.empty() ? fallback : message;
}

AgentClientErrorCode classify_words(std::string_view text, AgentClientErrorCode default_code)
{
    const std::string lowered = lowered_copy(text);
    if (lowered.find("cancel") != std::string::npos)
        return AgentClientErrorCode::Cancelled;
    if (lowered.find("proxy") != std::string::npos)
        return AgentClientErrorCode::MisconfiguredProxy;
    return default_code;
}

}  // namespace

bool is_auth_error(std::string_view text)
{
    const std::string lowered = lowered_copy(text);
    const auto words = words_of(lowered);
    static constexpr std::array<std::string_view, 3> kLogin{"login", "logins", "relogin"};
    for (auto word : words)
        if (is_auth_word(word) || one_of(word, kLogin) || is_credential_word(word))
            return true;
    if (contains_word_pair(words, "api", is_key_word) || contains_word_pair(words, "access", is_token_word) ||
        contains_word_pair(words, "refresh", is_token_word))
        return true;
    for (std::size_t i = 0; i + 2 < words.size(); ++i)
        if (words[i] == "no" && words[i + 1] == "session" && is_key_word(words[i + 2]))
            return true;
    static constexpr std::array<std::string_view, 5> kTokenTrouble{"revoked", "expired", "invalid", "unauthorized",
                                                                   "refresh"};
    const bool token = std::any_of(words.begin(), words.end(), is_token_word);
    return token &&
        std::any_of(words.begin(), words.end(), [](std::string_view w) { return one_of(w, kTokenTrouble); });
}

std::string enrich_message(std::string_view message, const nlohmann::json* data)
{
    if (!data)
        return std::string(message);
    std::string detail;
    if (data->is_string())
        detail = data->get<std::string>();
    else if (auto inner = core::get_string(*data, "message"))
        detail = std::string(*inner);
    else
        detail = core::dump_compact(*data);
    if (detail.empty())
        return std::string(message);
    std::string out(message);
    out += ": ";
    out += detail;
    return out;
}

AgentClientError normalize_acp_error(const AgentClientError& error, AgentClientErrorCode, std::string_view fallback)
{
    std::string message = std::string(or_fallback(error.message(), fallback));
    if (!error.is_local_failure() && error.code() == AgentClientErrorCode::StreamFailure && is_auth_error(message))
        return AgentClientError(AgentClientErrorCode::AuthRequired, std::move(message), error.origin());
    return AgentClientError(error.code(), std::move(message), error.origin());
}

AgentClientError normalize_acp_error(const RpcError& error, FailureOrigin origin, AgentClientErrorCode default_code,
                                     std::string_view fallback)
{
    const nlohmann::json* data = error.data ? &*error.data : nullptr;
    std::string text = enrich_message(or_fallback(error.message, fallback), data);
    if (origin == FailureOrigin::Local) {
        const auto code =
            text == kProcessStoppedMessage ? AgentClientErrorCode::Cancelled : classify_words(text, default_code);
        return AgentClientError::local(code, std::move(text));
    }
    if (error.code == -32000 || is_auth_error(text))
        return AgentClientError(AgentClientErrorCode::AuthRequired, std::move(text));
    const auto code = classify_words(text, default_code);
    return AgentClientError(code, std::move(text));
}

AgentClientError normalize_acp_error(ModelSelectionFailureMessage failure, AgentClientErrorCode default_code,
                                     std::string_view fallback)
{
    std::string text(or_fallback(failure.message, fallback));
    if (is_auth_error(text))
        return AgentClientError(AgentClientErrorCode::AuthRequired, std::move(text));
    const auto code = classify_words(text, default_code);
    return AgentClientError(code, std::move(text));
}

}  // namespace talvaro::agent_client
