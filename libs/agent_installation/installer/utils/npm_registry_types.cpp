/*
 * Turns registry JSON text into manifests and package documents. The text is first parsed with
 * repeated keys refused, then small readers check and copy one value each, and TRY passes the
 * first complaint straight up. Inside, a complaint is plain text; the two public functions turn it
 * into a RegistryDocumentError whose kind tells bad JSON from a wrong shape. The readers work on
 * pointers into the parsed document, while the results own their strings.
 */
#include "agent_installation/installer/utils/npm_registry_types.hpp"

#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_installation {
namespace {

using Json = nlohmann::json;

std::unexpected<std::string> decode_failure(std::string message)
{
    return std::unexpected(std::move(message));
}

// Names the value that was found for wrong_type, with its content for scalars and only the kind
// for arrays and objects: true in place of a map gives "invalid type: boolean `true`, expected a
// map".
std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + core::dump_compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::unexpected<std::string> wrong_type(const Json& value, std::string_view expected)
{
    return decode_failure("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

core::Result<std::string, std::string> read_text(const Json& value)
{
    if (!value.is_string())
        return wrong_type(value, "a string");
    return value.get<std::string>();
}

// Null is refused here, unlike in read_string_or_list: a "dependencies" key may be left out, but
// if it is there it must hold an object whose values are all strings.
core::Result<std::map<std::string, std::string>, std::string> read_text_map(const Json& value)
{
    if (!value.is_object())
        return wrong_type(value, "a map");
    std::map<std::string, std::string> out;
    for (const auto& [key, member] : value.items())
        out.emplace(key, TRY(read_text(member)));
    return out;
}

// Null gives an empty optional, the same as an absent key. "linux" gives one value with was_list
// false, ["linux"] the same value with was_list true, and [] a present list without values, which
// later matches no platform.
core::Result<std::optional<StringOrList>, std::string> read_string_or_list(const Json& value)
{
    if (value.is_null())
        return std::optional<StringOrList>{};
    StringOrList out;
    if (value.is_string()) {
        out.values.push_back(value.get<std::string>());
        return std::optional<StringOrList>{std::move(out)};
    }
    if (value.is_array()) {
        out.was_list = true;
        for (const auto& item : value) {
            if (!item.is_string())
                return decode_failure("data did not match any variant of untagged enum StringOrList");
            out.values.push_back(item.get<std::string>());
        }
        return std::optional<StringOrList>{std::move(out)};
    }
    return decode_failure("data did not match any variant of untagged enum StringOrList");
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null value. The
// pointer refers into the document, so it must not outlive it.
const Json* member(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Checks presence only. A "name" of null passes here and is then refused by read_text as "invalid
// type: null, expected a string".
core::Result<const Json*, std::string> required(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr)
        return decode_failure("missing field `" + std::string(key) + "`");
    return value;
}

core::Result<Dist, std::string> read_dist(const Json& value)
{
    if (!value.is_object())
        return wrong_type(value, "struct Dist");
    Dist dist;
    dist.tarball = TRY(read_text(*TRY(required(value, "tarball"))));
    // An absent or null integrity leaves the field empty and the manifest readable; it is the
    // download step that refuses such a package. Any other value that is not a string fails the
    // decoding.
    if (const Json* integrity = member(value, "integrity"); integrity != nullptr && !integrity->is_null())
        dist.integrity = TRY(read_text(*integrity));
    return dist;
}

core::Result<RegistryManifest, std::string> read_manifest(const Json& value)
{
    if (!value.is_object())
        return wrong_type(value, "struct RegistryManifest");
    RegistryManifest manifest;
    // Fields are read in a fixed order and the first failure is returned, so a document lacking
    // both name and dist complains about name.
    manifest.name = TRY(read_text(*TRY(required(value, "name"))));
    manifest.version = TRY(read_text(*TRY(required(value, "version"))));
    manifest.dist = TRY(read_dist(*TRY(required(value, "dist"))));
    if (const Json* cpu = member(value, "cpu"))
        manifest.cpu = TRY(read_string_or_list(*cpu));
    if (const Json* os = member(value, "os"))
        manifest.os = TRY(read_string_or_list(*os));
    if (const Json* dependencies = member(value, "dependencies"))
        manifest.dependencies = TRY(read_text_map(*dependencies));
    if (const Json* optional = member(value, "optionalDependencies"))
        manifest.optional_dependencies = TRY(read_text_map(*optional));
    return manifest;
}

core::Result<Json, RegistryDocumentError> parse_strict(std::string_view text)
{
    auto parsed = core::parse_json_refusing_duplicates(text);
    if (!parsed) {
        // The message is taken before the error is moved into the result on the next lines.
        auto message = parsed.error().display();
        return std::unexpected(
            RegistryDocumentError{RegistryDocumentError::Kind::Json, std::move(message), std::move(parsed.error())});
    }
    return std::move(*parsed);
}

// Lifts a reader's plain text complaint into a Shape error and leaves the json member empty, since
// the text itself did parse. It is a template so that manifests and package documents share it.
template <class T>
core::Result<T, RegistryDocumentError> shaped(core::Result<T, std::string> read)
{
    if (!read)
        return std::unexpected(RegistryDocumentError{RegistryDocumentError::Kind::Shape, std::move(read.error()), {}});
    return std::move(*read);
}

core::Result<RegistryPackument, std::string> read_packument(const Json& document)
{
    if (!document.is_object())
        return wrong_type(document, "struct RegistryPackument");
    RegistryPackument packument;
    const Json* versions = TRY(required(document, "versions"));
    if (!versions->is_object())
        return wrong_type(*versions, "a map");
    // Every version entry must decode: one malformed manifest makes the whole package document
    // fail, even if another version was wanted.
    for (const auto& [version, entry] : versions->items())
        packument.versions.emplace(version, TRY(read_manifest(entry)));
    // Without dist-tags the map stays empty, which is no error.
    if (const Json* tags = member(document, "dist-tags"))
        packument.dist_tags = TRY(read_text_map(*tags));
    return packument;
}

}  // namespace

core::Result<RegistryManifest, RegistryDocumentError> parse_registry_manifest(std::string_view text)
{
    const Json document = TRY(parse_strict(text));
    return shaped(read_manifest(document));
}

core::Result<RegistryPackument, RegistryDocumentError> parse_registry_packument(std::string_view text)
{
    // The document has to live in a local until the reader returns, because the readers hold
    // pointers into it.
    const Json document = TRY(parse_strict(text));
    return shaped(read_packument(document));
}

}  // namespace talvaro::agent_installation
