/*
 * Turns failures from different sources into an AgentClientError with a code callers can act on.
 * Each normalize_acp_error overload first settles the text, using the fallback for an empty
 * message, and then derives the code from the failure's origin, its existing code or the words in
 * the text. Sign-in trouble is recognised by is_auth_error, which splits the text into words and
 * matches them against a table of stems. Where both tests apply, it runs before the plainer search
 * for "cancel" and "proxy".
 */
#include "agent_client/acp/detail/acp_errors.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace talvaro::agent_client {

namespace {

// Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowered_copy(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Digits count as lower case, so a capital after one starts a new word: "v2Key" gives "v2" and
// "key".
bool is_lower(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Lower-cased words, with identifiers split where the case changes ("TokenExpiredError",
// "loginRequired", "JWTExpired") as well as at punctuation and spaces.
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty())
            words.push_back(std::exchange(current, {}));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_lower(c) && !is_upper(c)) {
            flush();
            continue;
        }
        if (is_upper(c) && !current.empty()) {
            // A non-empty current word means the previous character was a letter or digit, so i is
            // at least 1 here. In "JWTExpired" the "E" follows a capital and precedes a small
            // letter, which splits off "jwt"; the "W" and "T" have no small letter after them and
            // stay in the word.
            const char previous = text[i - 1];
            const bool next_lower = i + 1 < text.size() && text[i + 1] >= 'a' && text[i + 1] <= 'z';
            if (is_lower(previous) || (is_upper(previous) && next_lower))
                flush();
        }
        current.push_back(is_upper(c) ? static_cast<char>(c + 32) : c);
    }
    flush();
    return words;
}

// Alone marks words that settle the matter by themselves; the other kinds count only in
// combination, as is_auth_error defines.
enum class SignInWord { Alone, Api, Access, Refresh, No, Session, Key, Token, TokenTrouble };

// Each stem with how far a word may go on from it: a closed stem takes only a plural "s", an
// open one any inflection ("expired", "invalidated", "revoked").
struct SignInStem {
    std::string_view stem;
    bool open;
    SignInWord kind;
};

// Open stems are cut short to cover several endings: "expir" takes in "expires" and "expiration".
// Closed ones keep unrelated words out, so "key" matches "keys" but not "keyboard", and "no" does
// not match "not".
constexpr SignInStem kSignInStems[] = {
    {"login", false, SignInWord::Alone},
    {"relogin", false, SignInWord::Alone},
    {"credential", true, SignInWord::Alone},
    {"api", false, SignInWord::Api},
    {"access", false, SignInWord::Access},
    {"refresh", true, SignInWord::Refresh},
    {"no", false, SignInWord::No},
    {"session", false, SignInWord::Session},
    {"key", false, SignInWord::Key},
    {"token", false, SignInWord::Token},
    {"revok", true, SignInWord::TokenTrouble},
    {"expir", true, SignInWord::TokenTrouble},
    {"invalid", true, SignInWord::TokenTrouble},
    {"unauthoriz", true, SignInWord::TokenTrouble},
    {"unauthoris", true, SignInWord::TokenTrouble},
};

bool matches_stem(std::string_view word, const SignInStem& stem)
{
    if (!word.starts_with(stem.stem))
        return false;
    const auto rest = word.substr(stem.stem.size());
    return stem.open || rest.empty() || rest == "s";
}

bool is_kind(std::string_view word, SignInWord kind)
{
    for (const auto& stem : kSignInStems)
        if (stem.kind == kind && matches_stem(word, stem))
            return true;
    return false;
}

// auth, authn, authenticate(d), authentication, authorize(d), authorization, unauthorized,
// reauth, oauth... but not author, authored, authority.
bool is_auth_word(std::string_view word)
{
    // At most one prefix is dropped, and only if "auth" follows it. "unauthorized" becomes
    // "authorized", whose rest "orized" passes the test below, while "author" leaves "or" and
    // fails.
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

std::string_view or_fallback(std::string_view message, std::string_view fallback)
{
    return message.empty() ? fallback : message;
}

AgentClientErrorCode classify_words(std::string_view text, AgentClientErrorCode default_code)
{
    const std::string lowered = lowered_copy(text);
    // Cancellation is tested first, so "proxy request cancelled" is Cancelled and not
    // MisconfiguredProxy. These are substring searches, which also cover "cancellation".
    if (lowered.find("cancel") != std::string::npos)
        return AgentClientErrorCode::Cancelled;
    if (lowered.find("proxy") != std::string::npos)
        return AgentClientErrorCode::MisconfiguredProxy;
    return default_code;
}

}  // namespace

bool is_auth_error(std::string_view text)
{
    const auto words = words_of(text);
    // The bounds check lets the tests below look one or two words ahead at the end of the text.
    auto is = [&](std::size_t i, SignInWord kind) { return i < words.size() && is_kind(words[i], kind); };
    bool token = false;
    bool trouble = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_auth_word(words[i]) || is(i, SignInWord::Alone))
            return true;
        // These pairs must be adjacent and in this order: "api key", "access token" or "refresh
        // token".
        if ((is(i, SignInWord::Api) || is(i, SignInWord::Access) || is(i, SignInWord::Refresh)) &&
            is(i + 1, is(i, SignInWord::Api) ? SignInWord::Key : SignInWord::Token))
            return true;
        if (is(i, SignInWord::No) && is(i + 1, SignInWord::Session) && is(i + 2, SignInWord::Key))
            return true;
        // Token and trouble words may stand anywhere and in either order, so the verdict waits
        // until the loop ends. "The token has expired" qualifies, while "unexpected token" and
        // "invalid request" each lack one half.
        token = token || is(i, SignInWord::Token);
        trouble = trouble || is(i, SignInWord::TokenTrouble) || is(i, SignInWord::Refresh);
    }
    return token && trouble;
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
    // An empty detail would otherwise leave a dangling ": " after the message.
    if (detail.empty())
        return std::string(message);
    std::string out(message);
    out += ": ";
    out += detail;
    return out;
}

// The unnamed default code has no effect, because the error already carries its own. That code
// changes only when a non-local StreamFailure reads like a sign-in problem; every other error
// keeps its code and origin, and at most gains the fallback text.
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
    // The data is joined on before classification, so a bare "Request failed" with the data "token
    // expired" is still recognised as a sign-in failure when it is not local.
    std::string text = enrich_message(or_fallback(error.message, fallback), data);
    if (origin == FailureOrigin::Local) {
        // Local failures are not tested for sign-in words and so do not become AuthRequired here.
        // The stop message must match the whole text; with any detail appended, classify_words
        // decides instead.
        const auto code =
            text == kProcessStoppedMessage ? AgentClientErrorCode::Cancelled : classify_words(text, default_code);
        return AgentClientError::local(code, std::move(text));
    }
    // Code -32000 means AuthRequired whatever the text says. Testing sign-in words before
    // classify_words makes "login cancelled" AuthRequired and not Cancelled.
    if (error.code == -32000 || is_auth_error(text))
        return AgentClientError(AgentClientErrorCode::AuthRequired, std::move(text));
    const auto code = classify_words(text, default_code);
    return AgentClientError(code, std::move(text));
}

// There is no numeric code or origin to go by, so the text alone decides, including the fallback
// when it stands in for an empty message.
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
