#include "api_key_storage/detail/api_key_file_format.hpp"

#include "api_key_storage/detail/base64.hpp"
#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::api_key_storage {

namespace {

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kEntriesKey = "apiKeyCiphertextByProvider";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann keeps the last of repeated members silently; a file that repeats one of the members
// read here is ambiguous, so "version", "apiKeyCiphertextByProvider" and the provider names are
// checked on the way in. Unknown members are ignored, repeated or not.
bool repeat_is_harmless(std::span<const core::JsonPathStep> path, std::string_view name)
{
    if (path.empty())
        return name != kVersionKey && name != kEntriesKey;
    if (path.size() == 1) {
        const auto* top = std::get_if<std::string>(&path.front());
        return top == nullptr || *top != kEntriesKey;
    }
    return true;
}

}  // namespace

core::Result<ApiKeyFileShape, ApiKeyStorageError> parse_api_key_file(std::string_view text, ProviderId provider)
{
    const auto corrupt = std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::FileCorrupt});
    // The JSON reader skips a leading byte-order mark, but it is no JSON white space: a file that
    // starts with one was not written by us and is not a key file.
    if (text.starts_with(kByteOrderMark))
        return corrupt;
    auto parsed = core::parse_json_noting_repeats(text, repeat_is_harmless);
    if (!parsed || !parsed->is_object())
        return corrupt;
    const nlohmann::json& document = *parsed;

    auto version = document.find(kVersionKey);
    if (version == document.end() || !version->is_number_integer())
        return corrupt;
    // Out of the unsigned 8-bit range, or any version but the one this build writes.
    if (version->is_number_unsigned() ? version->get<std::uint64_t>() != kApiKeyFileVersion
                                      : version->get<std::int64_t>() != kApiKeyFileVersion)
        return corrupt;

    auto entries = document.find(kEntriesKey);
    if (entries == document.end() || !entries->is_object())
        return corrupt;

    ApiKeyFileShape shape;
    for (const auto& [name, value] : entries->items()) {
        auto entry_provider = provider_from_text(name);
        if (!entry_provider || !value.is_string())
            return corrupt;
        const auto& sealed = value.get_ref<const std::string&>();
        if (sealed.empty() || !decode_base64(sealed))
            return corrupt;
        shape.api_key_ciphertext_by_provider.emplace(*entry_provider, sealed);
    }
    return shape;
}

std::string serialize_api_key_file(const ApiKeyFileShape& shape)
{
    // Written by hand: the member order is fixed, and provider names and Base64 need no escaping.
    std::string text = "{\"version\":";
    text += std::to_string(shape.version);
    text += ",\"apiKeyCiphertextByProvider\":{";
    bool first = true;
    for (const auto& [provider, sealed] : shape.api_key_ciphertext_by_provider) {
        if (!first)
            text += ',';
        first = false;
        text += '"';
        text += provider_text(provider);
        text += "\":\"";
        text += sealed;
        text += '"';
    }
    text += "}}";
    return text;
}

}  // namespace talvaro::api_key_storage
