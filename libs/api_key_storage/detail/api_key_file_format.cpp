#include "api_key_storage/detail/api_key_file_format.hpp"

#include "api_key_storage/detail/base64.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace talvaro::api_key_storage {

namespace {

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kEntriesKey = "apiKeyCiphertextByProvider";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann keeps the last of repeated members silently; a file that repeats one of the members
// read here is ambiguous, so "version", "apiKeyCiphertextByProvider" and the provider names are
// checked on the way in. Unknown members are ignored, repeated or not.
class RepeatedMemberCheck {
public:
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed)
    {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
            keys_.emplace_back();
            entries_object_.push_back(depth == 1 && last_top_key_ == kEntriesKey);
            break;
        case Event::object_end:
            keys_.pop_back();
            entries_object_.pop_back();
            break;
        case Event::key: {
            const auto& key = parsed.get_ref<const std::string&>();
            const bool checked =
                (depth == 1 && (key == kVersionKey || key == kEntriesKey)) || (depth == 2 && entries_object_.back());
            if (depth == 1)
                last_top_key_ = key;
            if (checked && !keys_.back().insert(key).second)
                repeated_ = true;
            break;
        }
        default: break;
        }
        return true;
    }

    bool repeated() const { return repeated_; }

private:
    std::vector<std::set<std::string>> keys_;
    std::vector<bool> entries_object_;
    std::string last_top_key_;
    bool repeated_ = false;
};

}  // namespace

core::Result<ApiKeyFileShape, ApiKeyStorageError> parse_api_key_file(std::string_view text, ProviderId provider)
{
    const auto corrupt = std::unexpected(ApiKeyStorageError{provider, ApiKeyStorageErrorCode::FileCorrupt});
    // The JSON reader skips a leading byte-order mark, but it is no JSON white space: a file that
    // starts with one was not written by us and is not a key file.
    if (text.starts_with(kByteOrderMark))
        return corrupt;
    nlohmann::json document;
    RepeatedMemberCheck repeated_members;
    try {
        document =
            nlohmann::json::parse(text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                return repeated_members(depth, event, parsed);
            });
    } catch (const nlohmann::json::exception&) {
        return corrupt;
    }
    if (repeated_members.repeated() || !document.is_object())
        return corrupt;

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
