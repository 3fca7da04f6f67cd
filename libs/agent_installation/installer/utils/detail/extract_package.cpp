/*
 * Resolves a package specifier to a manifest, fetches and checks its archive, unpacks it into a
 * folder under the destination, and goes on with the dependencies the manifest lists. A loop takes
 * one step at a time from a stack; handling a step returns its children, which go back on that
 * stack. The visited set, the write count and the registry origin are shared by the whole tree.
 * The first error ends the walk, and packages already unpacked stay on disk.
 */
#include "agent_installation/installer/utils/detail/extract_package.hpp"

#include "agent_installation/installer/utils/detail/extract_archive.hpp"
#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"
#include "agent_installation/installer/utils/detail/package_integrity.hpp"
#include "agent_installation/installer/utils/detail/url_origin.hpp"

#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace talvaro::agent_installation {
namespace {

// Holds the state of one extraction. The visited set and the write count are not reset between
// calls, so a second tree needs an object of its own.
class PackageExtraction {
public:
    // Both arguments are kept by reference, here or in client_, so they must outlive this object.
    PackageExtraction(const PackageSource& source, const HttpClient& http)
        : source_(source), client_(source.registry_base_url, http),
          registry_origin_(detail::parse_url_origin(source.registry_base_url))
    {
    }

    // Depth first, each child with its whole subtree before the next, kept on a stack of its own
    // rather than the call stack, so that no depth of tree can exhaust the thread's stack.
    core::Result<void, ExtractPackageError> extract_with_deps_internal(std::string_view specifier,
                                                                       const std::filesystem::path& base,
                                                                       const std::optional<std::string>& install_name)
    {
        std::vector<Step> pending = {Step{std::string(specifier), install_name}};
        while (!pending.empty()) {
            Step step = std::move(pending.back());
            pending.pop_back();
            if (step.install_name && !is_valid_npm_name(*step.install_name)) {
                // The install name becomes a folder name: it must be a package name, not a path.
                return std::unexpected(ExtractPackageError::invalid_package_name(*step.install_name));
            }
            auto children = TRY(extract_one(step, base));
            // Pushed in reverse because the stack hands out its last entry first: children A, B go
            // in as B, A, so A and all below it are done before B.
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                pending.push_back(std::move(*child));
        }
        return {};
    }

private:
    struct Step {
        std::string specifier;
        std::optional<std::string> install_name;
    };

    // One package: resolved, downloaded, checked and unpacked; answers its children in the order
    // they are to be walked (none when it was visited before).
    core::Result<std::vector<Step>, ExtractPackageError> extract_one(const Step& step,
                                                                     const std::filesystem::path& base)
    {
        const RegistryManifest manifest = TRY(resolve_spec_manifest(client_, step.specifier));
        // This name comes from the registry's answer, not from the specifier, and may become a
        // folder name below.
        if (!is_valid_npm_name(manifest.name))
            return std::unexpected(ExtractPackageError::invalid_package_name(manifest.name));
        const std::string key = manifest.name + "@" + manifest.version;
        // Recorded before the children are known, so a cycle such as a to b to a ends at the
        // second a, which answers no children.
        if (!visited_.insert(key).second)
            return std::vector<Step>{};

        // For an alias the dependency's own key names the folder: "pkg" required as "npm:other@^3"
        // lands in pkg, not in other.
        const std::filesystem::path target = base / (step.install_name ? *step.install_name : manifest.name);
        std::error_code error;
        std::filesystem::create_directories(target, error);
        if (error)
            return std::unexpected(ExtractPackageError::io(error.message()));

        const std::string archive = TRY(download_checked(manifest, key));
        // One count runs through all the packages, so the limit bounds the tree rather than a
        // single archive.
        if (auto unpacked = unpack_tarball(archive, target, &write_limit_); !unpacked) {
            if (unpacked.error().over_write_limit) {
                // Half a package is no use to anyone, and the disk is wanted back.
                std::filesystem::remove_all(target, error);
            }
            return std::unexpected(ExtractPackageError::io(std::move(unpacked.error().message)));
        }

        std::vector<Step> children;
        // Joined for parse_spec, which splits at the first "@" after a scope's own, so an alias
        // requirement keeps its later "@".
        for (const auto& [name, requirement] : manifest.dependencies)
            children.push_back(Step{name + "@" + requirement, name});
        // An optional dependency is left out without an error when its name is invalid, its
        // manifest cannot be resolved or its platform does not match; for a required one, an
        // invalid name or a failed resolution ends the extraction. Once pushed, it is treated like
        // any other child.
        for (const auto& [name, requirement] : manifest.optional_dependencies) {
            if (!is_valid_npm_name(name))
                continue;
            auto optional = resolve_spec_manifest(client_, name + "@" + requirement);
            if (optional && optional_dependency_matches_platform(*optional, source_.platform))
                children.push_back(Step{name + "@" + requirement, name});
        }
        return children;
    }

    core::Result<std::string, ExtractPackageError> download_checked(const RegistryManifest& manifest,
                                                                    const std::string& key)
    {
        const auto& dist = manifest.dist;
        const auto tarball_origin = detail::parse_url_origin(dist.tarball);
        // A registry address that did not parse leaves no origin to compare with, so every archive
        // is refused. This test and the one for a missing integrity value come before the request,
        // so an archive they refuse is not downloaded.
        if (!registry_origin_ || !tarball_origin || *tarball_origin != *registry_origin_ ||
            !detail::is_trusted_origin(*tarball_origin))
            return std::unexpected(ExtractPackageError::untrusted_tarball(key, dist.tarball));
        if (!dist.integrity)
            return std::unexpected(ExtractPackageError::integrity("package " + key + " has no integrity value"));
        auto body = client_.http().get_ok(dist.tarball, TransferKind::Download);
        if (!body)
            return std::unexpected(ExtractPackageError::from_http(std::move(body).error()));
        if (auto verified = verify_integrity(*body, *dist.integrity); !verified)
            return std::unexpected(ExtractPackageError::integrity("package " + key + ": " + verified.error().message));
        return std::move(*body);
    }

    const PackageSource& source_;
    RegistryClient client_;
    std::optional<detail::UrlOrigin> registry_origin_;
    std::set<std::string> visited_;
    // Members are initialised in declaration order, so source_ must stay above this line, which
    // reads it.
    core::WriteLimit write_limit_{source_.unpack_size_limit, 0};
};

}  // namespace

core::Result<void, ExtractPackageError>
extract_with_deps(std::string_view specifier, const std::filesystem::path& destination, const PackageSource& source)
{
    // Declared before the extraction that refers to it, and so destroyed after it.
    const HttpClient http(source.http);
    PackageExtraction extraction(source, http);
    return extraction.extract_with_deps_internal(specifier, destination, std::nullopt);
}

}  // namespace talvaro::agent_installation
