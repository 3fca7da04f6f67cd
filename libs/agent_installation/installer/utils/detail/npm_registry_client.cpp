/*
 * Turns a package specifier into one manifest by splitting it, following an alias, checking the
 * name and asking the registry. An exact version costs one request for that version's document; a
 * tag or range loads the package document and leaves the choice to select_version. Failed requests
 * and undecodable answers both come back as Http errors.
 */
#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"

#include "agent_installation/installer/utils/detail/npm_version_matching.hpp"
#include "core/semver.hpp"

namespace talvaro::agent_installation {
namespace {

bool valid_name_part(std::string_view part)
{
    // The emptiness test must come first, since front() needs a character. Refusing a leading "."
    // also rules out "." and ".." as folder names.
    if (part.empty() || part.front() == '.' || part.front() == '_' || part == "node_modules")
        return false;
    for (const char c : part) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (!allowed)
            return false;
    }
    return true;
}

}  // namespace

core::Result<PackageSpec, ExtractPackageError> parse_spec(std::string_view specifier)
{
    // A leading "@" belongs to the scope, so the search starts behind it: "@a/b@^1" splits at
    // index 4 into "@a/b" and "^1".
    const std::size_t from = specifier.starts_with('@') ? 1 : 0;
    const std::size_t at = specifier.find('@', from);
    if (at == std::string_view::npos || at + 1 >= specifier.size())
        return std::unexpected(ExtractPackageError::invalid_spec(specifier));
    return PackageSpec{std::string(specifier.substr(0, at)), std::string(specifier.substr(at + 1))};
}

// "@a/b" becomes "@a%2fb". Other characters pass through unchanged, so the name must already have
// passed is_valid_npm_name.
std::string registry_package_name(std::string_view name)
{
    std::string encoded;
    for (const char c : name) {
        if (c == '/')
            encoded += "%2f";
        else
            encoded += c;
    }
    return encoded;
}

bool is_valid_npm_name(std::string_view name)
{
    if (name.empty() || name.size() > 214)
        return false;
    if (!name.starts_with('@'))
        return valid_name_part(name);
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return false;
    // "@/b" fails because its scope part is empty, and "@a/b/c" because "/" is not an allowed
    // character in the second part.
    return valid_name_part(name.substr(1, slash - 1)) && valid_name_part(name.substr(slash + 1));
}

core::Result<std::string, ExtractPackageError> RegistryClient::fetch(const std::string& url) const
{
    auto body = http_.get_ok(url, TransferKind::Document);
    if (!body)
        return std::unexpected(ExtractPackageError::from_http(std::move(body).error()));
    return std::move(*body);
}

core::Result<RegistryManifest, ExtractPackageError> RegistryClient::resolve_manifest(std::string_view name,
                                                                                     std::string_view requirement) const
{
    if (!is_valid_npm_name(name))
        return std::unexpected(ExtractPackageError::invalid_package_name(name));
    const std::string package_url = base_url_ + "/" + registry_package_name(name);

    // Only a full version takes this path; "^1.2" or "latest" does not parse as one and needs the
    // package document.
    if (core::SemanticVersion::parse(requirement)) {
        const std::string url = package_url + "/" + std::string(requirement);
        const std::string body = TRY(fetch(url));
        auto manifest = parse_registry_manifest(body);
        if (!manifest)
            return std::unexpected(ExtractPackageError::from_http(HttpError::decoding(url, manifest.error().message)));
        return std::move(*manifest);
    }

    const std::string body = TRY(fetch(package_url));
    auto packument = parse_registry_packument(body);
    if (!packument)
        return std::unexpected(
            ExtractPackageError::from_http(HttpError::decoding(package_url, packument.error().message)));
    const std::string version = TRY(select_version(name, requirement, *packument));
    const auto entry = packument->versions.find(version);
    // A dist-tag's version is returned without a look at the versions, so it may have no entry
    // here.
    if (entry == packument->versions.end())
        return std::unexpected(ExtractPackageError::no_matching_version(name, requirement));
    return std::move(entry->second);
}

core::Result<RegistryManifest, ExtractPackageError> resolve_spec_manifest(const RegistryClient& client,
                                                                          std::string_view specifier)
{
    PackageSpec parsed = TRY(parse_spec(specifier));
    // For "pkg@npm:@a/b@^3" the requirement is "npm:@a/b@^3"; without its first 4 characters it
    // parses to "@a/b" and "^3". parse_spec copies both halves into a new value before parsed is
    // overwritten, so the view into the old requirement stays valid while it is read.
    if (parsed.requirement.starts_with("npm:"))
        parsed = TRY(parse_spec(std::string_view(parsed.requirement).substr(4)));
    return client.resolve_manifest(parsed.name, parsed.requirement);
}

}  // namespace talvaro::agent_installation
