/*
 * Installs one npm package and then, depth first, the packages it depends on, side by side under
 * one base folder. Each step resolves a spec to a manifest, downloads the tarball named there,
 * checks it against its integrity value, unpacks it and recurses into the dependencies. The set of
 * visited keys is shared by the whole walk, so packages that depend on each other do not keep it
 * running. The first error returned ends the walk, and what was unpacked before it stays on disk.
 */
#include "agent_installation/installer/utils/extract_package.hpp"

#include "agent_installation/installer/utils/detail/url_origin.hpp"
#include "agent_installation/installer/utils/extract_archive.hpp"
#include "agent_installation/installer/utils/npm_registry_client.hpp"
#include "agent_installation/installer/utils/package_integrity.hpp"

#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace talvaro::agent_installation {
namespace {

class PackageExtraction {
public:
    PackageExtraction(const PackageSource& source, const HttpClient& http)
        : source_(source), client_(source.registry_base_url, http),
          registry_origin_(detail::parse_url_origin(source.registry_base_url))
    {
    }

    core::Result<void, ExtractPackageError> extract_with_deps_internal(std::string_view spec,
                                                                       const std::filesystem::path& base,
                                                                       const std::optional<std::string>& install_name)
    {
        const RegistryManifest manifest = TRY(resolve_spec_manifest(client_, spec));
        if (!is_valid_npm_name(manifest.name))
            return std::unexpected(ExtractPackageError::invalid_package_name(manifest.name));
        const std::string key = manifest.name + "@" + manifest.version;
        if (!visited_.insert(key).second)
            return {};

        const std::filesystem::path target = base / (install_name ? *install_name : manifest.name);
        std::error_code error;
        std::filesystem::create_directories(target, error);
        if (error)
            return std::unexpected(ExtractPackageError::io(error.message()));

        const std::string archive = TRY(download_checked(manifest, key));
        if (auto unpacked = unpack_tarball(archive, target); !unpacked)
            return std::unexpected(ExtractPackageError::io(std::move(unpacked.error())));

        std::vector<std::pair<std::string, std::string>> children;
        for (const auto& [name, requirement] : manifest.dependencies)
            children.emplace_back(name, requirement);
        for (const auto& [name, requirement] : manifest.optional_dependencies) {
            if (!is_valid_npm_name(name))
                continue;
            // A failed lookup or another platform drops the optional dependency without an error.
            // One that is kept is resolved again in the recursion, and from there its failure ends
            // the install just as a required one's does.
            auto optional = resolve_spec_manifest(client_, name + "@" + requirement);
            if (optional && optional_dependency_matches_platform(*optional, source_.platform))
                children.emplace_back(name, requirement);
        }
        for (const auto& [name, requirement] : children) {
            // The install name becomes a folder name: it must be a package name, not a path.
            if (!is_valid_npm_name(name))
                return std::unexpected(ExtractPackageError::invalid_package_name(name));
            TRY(extract_with_deps_internal(name + "@" + requirement, base, name));
        }
        return {};
    }

private:
    core::Result<std::string, ExtractPackageError> download_checked(const RegistryManifest& manifest,
                                                                    const std::string& key)
    {
        const auto& dist = manifest.dist;
        const auto tarball_origin = detail::parse_url_origin(dist.tarball);
        // Scheme, host and port must all equal the registry's. With an https registry on its
        // default port, a tarball address that writes :443 still matches, while the same host on
        // :8443 is refused before any request is made.
        if (!registry_origin_ || !tarball_origin || *tarball_origin != *registry_origin_ ||
            !detail::is_trusted_origin(*tarball_origin))
            return std::unexpected(ExtractPackageError::untrusted_tarball(key, dist.tarball));
        if (!dist.integrity)
            return std::unexpected(ExtractPackageError::integrity("package " + key + " has no integrity value"));
        auto body = client_.http().get_ok(dist.tarball);
        if (!body)
            return std::unexpected(ExtractPackageError::from_http(std::move(body).error()));
        // The digest is checked over the whole body in memory, so unpack_tarball is not reached
        // with bytes that failed the check.
        if (auto verified = verify_integrity(*body, *dist.integrity); !verified)
            return std::unexpected(ExtractPackageError::integrity("package " + key + ": " + verified.error().message));
        return std::move(*body);
    }

    const PackageSource& source_;
    RegistryClient client_;
    // Empty when the registry address cannot be parsed; download_checked then refuses every
    // tarball.
    std::optional<detail::UrlOrigin> registry_origin_;
    std::set<std::string> visited_;
};

}  // namespace

core::Result<void, ExtractPackageError>
extract_with_deps(std::string_view spec, const std::filesystem::path& destination, const PackageSource& source)
{
    // Declared before the extraction, which is given a reference to it, so that it is destroyed
    // after it.
    const HttpClient http(source.http);
    PackageExtraction extraction(source, http);
    return extraction.extract_with_deps_internal(spec, destination, std::nullopt);
}

}  // namespace talvaro::agent_installation
