/*
 * Builds the error values of npm resolution and extraction, pairing each kind with its text. Some
 * factories word the message from a name, requirement or address; others take the caller's text as
 * it is. Only the HTTP factory fills the http field, and the rest leave it value-initialised. The
 * brace lists rely on the field order kind, message, http, so the struct's fields cannot be
 * reordered alone.
 */
#include "agent_installation/installer/utils/detail/extract_package_error.hpp"

namespace talvaro::agent_installation {

namespace {
using ErrorKind = ExtractPackageError::Kind;
}  // namespace

ExtractPackageError ExtractPackageError::invalid_spec(std::string_view specifier)
{
    return {ErrorKind::InvalidSpec, "invalid package spec: " + std::string(specifier), {}};
}

ExtractPackageError ExtractPackageError::invalid_version_requirement(std::string_view name,
                                                                     std::string_view requirement)
{
    return {ErrorKind::InvalidVersionRequirement,
            "invalid version requirement for " + std::string(name) + ": " + std::string(requirement),
            {}};
}

ExtractPackageError ExtractPackageError::no_matching_version(std::string_view name, std::string_view requirement)
{
    return {ErrorKind::NoMatchingVersion,
            "no version of " + std::string(name) + " satisfies " + std::string(requirement),
            {}};
}

ExtractPackageError ExtractPackageError::from_http(HttpError error)
{
    // Copied out first because the next line moves the error away, and the text is needed in both
    // fields.
    std::string message = error.message;
    return {ErrorKind::Http, std::move(message), std::move(error)};
}

ExtractPackageError ExtractPackageError::io(std::string message)
{
    return {ErrorKind::Io, std::move(message), {}};
}

ExtractPackageError ExtractPackageError::invalid_package_name(std::string_view name)
{
    return {ErrorKind::InvalidPackageName, "invalid package name: " + std::string(name), {}};
}

// The caller words the text, since a missing integrity value and a mismatch share this kind.
ExtractPackageError ExtractPackageError::integrity(std::string message)
{
    return {ErrorKind::Integrity, std::move(message), {}};
}

ExtractPackageError ExtractPackageError::untrusted_tarball(std::string_view package, std::string_view url)
{
    return {ErrorKind::UntrustedTarball,
            "the archive of " + std::string(package) +
                " is not served from the registry's own origin over https: " + std::string(url),
            {}};
}

}  // namespace talvaro::agent_installation
