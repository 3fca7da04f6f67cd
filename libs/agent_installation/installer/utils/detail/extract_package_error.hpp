#pragma once

// The one error of npm resolution and package extraction.

#include "agent_installation/installer/utils/http_client.hpp"

#include <string>

namespace talvaro::agent_installation {

struct ExtractPackageError {
    enum class Kind {
        InvalidSpec,  // "invalid package spec: <specifier>"
        InvalidVersionRequirement,  // "invalid version requirement for <name>: <requirement>"
        NoMatchingVersion,  // "no version of <name> satisfies <requirement>"
        Http,  // the HTTP client's own text
        Io,  // the input/output error's own text
        InvalidPackageName,  // "invalid package name: <name>"
        Integrity,  // no usable integrity value, or the archive does not match it
        UntrustedTarball,  // the archive is not served by the registry's own origin over https
    };
    Kind kind = Kind::Io;
    std::string message;
    HttpError http;  // for Http

    const std::string& display() const { return message; }

    static ExtractPackageError invalid_spec(std::string_view specifier);
    static ExtractPackageError invalid_version_requirement(std::string_view name, std::string_view requirement);
    static ExtractPackageError no_matching_version(std::string_view name, std::string_view requirement);
    static ExtractPackageError from_http(HttpError error);
    static ExtractPackageError io(std::string message);
    static ExtractPackageError invalid_package_name(std::string_view name);
    static ExtractPackageError integrity(std::string message);
    static ExtractPackageError untrusted_tarball(std::string_view package, std::string_view url);
};

}  // namespace talvaro::agent_installation
