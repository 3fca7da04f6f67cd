/*
 * Reports when saved tokens expire, without verifying them. log_saved_token_expiry finds the file
 * through the environment map, read_expiry turns it into a JSON observation, and token_expiry
 * takes the time out of each token. A file that cannot be read or parsed becomes a status in that
 * observation and not an error, so the record is logged in these cases too.
 */
#include "agent_runtimes/grok/detail/grok_token_diagnostics.hpp"

#include "core/file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::grok {

namespace token_diagnostics_impl {
namespace {

using nlohmann::json;

// The name of an input/output error's kind, as the diagnostics have always named it.
std::string_view io_error_kind(int error_number)
{
    switch (error_number) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ELOOP: return "FilesystemLoop";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    default: return "Uncategorized";
    }
}

// Gives 0 to 63, or -1 for any other character, the padding sign '=' included.
int base64url_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// Base64url without padding (RFC 4648, section 5); nothing for any other text.
std::optional<std::string> decode_base64url(std::string_view text)
{
    // Four characters carry three bytes. A single leftover character has only 6 bits, too few for
    // a byte, so no encoding has this length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = base64url_value(c);
        if (value < 0)
            return std::nullopt;
        // For "QQ" both values are 16: the buffer becomes 16 * 64 + 16 = 1040 with 12 bits, 1040
        // >> 4 gives 65 ('A'), and the 4 bits left are zero. "QR" gives 1041, leaves a set bit and
        // is refused.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Canonical encodings leave no set bits behind.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

// The "exp" claim of a three-part token, when it is a non-negative whole number.
std::optional<std::uint64_t> token_expiry(const json& member)
{
    // The contains test has to come before the subscript, because reading a missing key of a const
    // json object is undefined.
    if (!member.is_object() || !member.contains("key") || !member["key"].is_string())
        return std::nullopt;
    const auto& token = member["key"].get_ref<const std::string&>();
    const auto first = token.find('.');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = token.find('.', first + 1);
    // Exactly two dots are required. In "a.b.c" they stand at 1 and 3, which leaves the one
    // character between them as the claims.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return std::nullopt;
    std::string_view claims(token.data() + first + 1, second - first - 1);
    // Padding is tolerated here because decode_base64url refuses '='.
    while (claims.ends_with('='))
        claims.remove_suffix(1);
    const auto decoded = decode_base64url(claims);
    if (!decoded)
        return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value, tested next.
    const auto parsed = json::parse(*decoded, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("exp"))
        return std::nullopt;
    const auto& exp = parsed["exp"];
    // The parser stores a whole number without a minus sign as unsigned. A negative number or a
    // floating-point one such as 1e9 passes both tests by and gives nothing.
    if (exp.is_number_unsigned())
        return exp.get<std::uint64_t>();
    if (exp.is_number_integer() && exp.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(exp.get<std::int64_t>());
    return std::nullopt;
}

std::int64_t now_unix_ms()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 counts as 0.
    return ms < 0 ? 0 : ms;
}

}  // namespace
}  // namespace token_diagnostics_impl

nlohmann::json read_expiry(const std::filesystem::path& auth_file, std::int64_t now_unix_ms)
{
    namespace impl = token_diagnostics_impl;
    using nlohmann::json;
    const core::UniqueFd fd(::open(auth_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return json{{"status", "unavailable"}, {"ioErrorKind", impl::io_error_kind(errno)}};
    auto text = core::read_to_end(fd.get(), auth_file, kGrokAuthFileLimit);
    if (!text) {
        // EFBIG is taken as the sign that the file exceeds kGrokAuthFileLimit.
        if (text.error().error_number == EFBIG)
            return json{{"status", "file-too-large"}};
        return json{{"status", "unavailable"}, {"ioErrorKind", impl::io_error_kind(text.error().error_number)}};
    }
    const auto document = json::parse(*text, nullptr, false);
    if (document.is_discarded())
        return json{{"status", "invalid-json"}};
    json tokens = json::array();
    if (document.is_object()) {
        // A negative time is raised to 0 before the cast, which would otherwise turn it into a
        // huge number and make tokens look expired. Part seconds are dropped: at 1999 ms the
        // second is 1, so an expiry of 1 has passed and one of 2 has not.
        const auto now_seconds = static_cast<std::uint64_t>(now_unix_ms < 0 ? 0 : now_unix_ms / 1000);
        for (const auto& [name, member] : document.items()) {
            const auto expiry = impl::token_expiry(member);
            if (!expiry)
                continue;
            tokens.push_back({{"expiresAtUnixSeconds", *expiry}, {"expired", *expiry <= now_seconds}});
        }
    }
    // Braced initialisers run from left to right, so empty() is read before the tokens are moved
    // away. A document that is no object also ends here, with an empty list.
    return json{{"status", tokens.empty() ? "expiry-unavailable" : "observed"}, {"tokens", std::move(tokens)}};
}

agent_client::SavedTokenExpiry log_saved_token_expiry(const agent_client::EnvironmentMap& environment,
                                                      std::string_view phase,
                                                      std::optional<std::string_view> session_id, logging::MainLog& log)
{
    using nlohmann::json;
    // One reading of the clock serves both the expiry test and the logged time, so the two agree.
    const auto now = token_diagnostics_impl::now_unix_ms();
    json observation;
    if (const auto home = environment.find("GROK_HOME"); home != environment.end())
        observation = read_expiry(std::filesystem::path(home->second) / "auth.json", now);
    else
        observation = json{{"status", "home-not-configured"}};

    // Observations of a failed read have no "tokens" member; the empty array leads them to
    // Unknown.
    const auto tokens = observation.contains("tokens") ? observation["tokens"] : json::array();
    observation["subsystem"] = "acp";
    observation["name"] = "grok-build/acp";
    observation["phase"] = std::string(phase);
    observation["sessionId"] = session_id ? json(std::string(*session_id)) : json(nullptr);
    observation["checkedAtUnixMs"] = now;
    observation["credentialSource"] = "saved-auth-file";
    observation["claimsVerified"] = false;
    log.debug("grok:auth-token:expiry", observation);

    // Has to precede the loop, which would fall through to Expired on an empty list.
    if (tokens.empty())
        return agent_client::SavedTokenExpiry::Unknown;
    for (const auto& token : tokens)
        if (!token["expired"].get<bool>())
            return agent_client::SavedTokenExpiry::NotExpired;
    return agent_client::SavedTokenExpiry::Expired;
}

}  // namespace talvaro::agent_runtimes::grok
