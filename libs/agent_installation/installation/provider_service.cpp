/*
 * Writes provider states as JSON and wire words, maps providers to products and back, and derives
 * a sign-in state from a readiness status. normalized_auth_status goes by the installation state
 * and, where a sign-in is required, has names_expired_sign_in search the diagnostic to tell an
 * expired sign-in from an absent one. That search decodes UTF-8 with ICU, gathers lower-cased
 * words and compares each with a fixed list. Nothing is kept between calls.
 */
#include "agent_installation/installation/provider_service.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace talvaro::agent_installation {

namespace {

// Covers all three Unicode number categories, not just decimal digits, so "401²" is one word and
// does not match "401".
bool is_letter_or_digit(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c)
{
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
    // Bytes are added only when ICU could encode the code point, so the word never gains a partial
    // sequence.
    if (!error)
        out.append(bytes, static_cast<std::size_t>(length));
}

}  // namespace

std::string_view to_wire(ProviderAuthState state)
{
    switch (state) {
    case ProviderAuthState::LoggedIn: return "logged-in";
    case ProviderAuthState::LoggedOut: return "logged-out";
    case ProviderAuthState::Expired: return "expired";
    case ProviderAuthState::Unavailable: return "unavailable";
    case ProviderAuthState::ProviderError: return "provider-error";
    }
    // Reached only by a value outside the enumerators, which the switch leaves without a default.
    return "provider-error";
}

// ordered_json keeps insertion order, so the order of these assignments is the order on the wire.
// Assigning a fresh object first drops whatever the target held.
void to_json(nlohmann::ordered_json& out, const ProviderStatus& value)
{
    out = nlohmann::ordered_json::object();
    out["provider"] = domain::to_wire(value.provider);
    out["state"] = domain::to_wire(value.state);
    if (value.installed_path)
        out["installedPath"] = *value.installed_path;
    if (value.diagnostic)
        out["diagnostic"] = *value.diagnostic;
    if (value.next_action)
        out["nextAction"] = *value.next_action;
    if (value.auth_method)
        out["authMethod"] = domain::to_wire(*value.auth_method);
}

void to_json(nlohmann::ordered_json& out, const ProviderAvailability& value)
{
    out = nlohmann::ordered_json::object();
    out["provider"] = domain::to_wire(value.provider);
    out["available"] = value.available;
}

void to_json(nlohmann::ordered_json& out, ProviderAuthState value)
{
    out = to_wire(value);
}

void to_json(nlohmann::ordered_json& out, const ProviderAuthStatus& value)
{
    out = nlohmann::ordered_json::object();
    out["provider"] = domain::to_wire(value.provider);
    out["state"] = to_wire(value.state);
    if (value.message)
        out["message"] = *value.message;
}

domain::AgentProductName provider_product(domain::AgentProvider provider)
{
    switch (provider) {
    case domain::AgentProvider::Anthropic: return domain::AgentProductName::ClaudeCode;
    case domain::AgentProvider::OpenAi: return domain::AgentProductName::Codex;
    case domain::AgentProvider::Xai: return domain::AgentProductName::GrokBuild;
    }
    return domain::AgentProductName::ClaudeCode;
}

domain::AgentProvider product_provider(domain::AgentProductName product)
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode: return domain::AgentProvider::Anthropic;
    case domain::AgentProductName::Codex: return domain::AgentProvider::OpenAi;
    case domain::AgentProductName::GrokBuild: return domain::AgentProvider::Xai;
    }
    return domain::AgentProvider::Anthropic;
}

domain::AgentType provider_agent_type(domain::AgentProvider provider)
{
    const auto product = provider_product(provider);
    domain::AgentType type;
    type.provider = provider;
    type.product = domain::AgentProduct{product, std::nullopt};
    type.protocol = domain::AgentProtocol::Acp;
    type.llm = domain::AgentLlm{std::string(domain::to_wire(product)), "runtime-configured"};
    return type;
}

bool names_expired_sign_in(std::string_view diagnostic)
{
    static constexpr std::array<std::string_view, 5> kWords = {"expired", "invalid", "revoked", "unauthorized", "401"};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(diagnostic.data());
    const auto length = static_cast<std::int32_t>(diagnostic.size());
    std::string word;
    // Compares the complete word, so "invalidated" does not count as "invalid".
    const auto word_matches = [&] {
        for (const auto keyword : kWords)
            if (word == keyword)
                return true;
        return false;
    };
    for (std::int32_t index = 0; index < length;) {
        UChar32 c = 0;
        // Moves the index past at least one byte even on malformed UTF-8, so the loop ends. A
        // malformed sequence gives a negative value, which acts as a separator.
        U8_NEXT(bytes, index, length, c);
        if (c >= 0 && is_letter_or_digit(c)) {
            append_utf8(word, u_tolower(c));
            continue;
        }
        // A separator closes the word. In "Token expired (401)", "token" fails at the first space
        // and is cleared, then "expired" matches at the second and the rest is not read.
        if (word_matches())
            return true;
        word.clear();
    }
    // The last word has no separator after it: in "error 401" the number is compared only here.
    return word_matches();
}

ProviderAuthStatus normalized_auth_status(const ProviderStatus& status)
{
    using State = domain::AgentInstallationState;
    switch (status.state) {
    case State::Missing:
    case State::Installing: return {status.provider, ProviderAuthState::Unavailable, status.diagnostic};
    // "Session expired" gives Expired, while "Please sign in" or no diagnostic at all gives
    // LoggedOut.
    case State::AuthRequired: {
        const bool expired = status.diagnostic && names_expired_sign_in(*status.diagnostic);
        return {status.provider, expired ? ProviderAuthState::Expired : ProviderAuthState::LoggedOut,
                status.diagnostic};
    }
    // The diagnostic is dropped here; the other states pass it on as the message.
    case State::Available: return {status.provider, ProviderAuthState::LoggedIn, std::nullopt};
    // None of these states shows whether the Host is signed in, so they share the provider-error
    // answer below.
    case State::Installed:
    case State::Degraded:
    case State::Failed:
    case State::Repairing: break;
    }
    return {status.provider, ProviderAuthState::ProviderError, status.diagnostic};
}

}  // namespace talvaro::agent_installation
