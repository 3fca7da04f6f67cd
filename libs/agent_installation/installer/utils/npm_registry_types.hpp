#pragma once

// The registry's documents as the installer reads them: the package document (every version and
// the dist-tags) and one version document. Decoding is strict: a repeated key, a missing required
// key or a value of another type is refused; unknown keys are ignored.

#include "core/json.hpp"
#include "core/result.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_installation {

// One text or a list of texts; as_vec answers a list in both cases.
struct StringOrList {
    std::vector<std::string> values;
    bool was_list = false;

    const std::vector<std::string>& as_vec() const { return values; }
};

struct Dist {
    std::string tarball;
    // Subresource Integrity: an algorithm name, "-" and the Base64 digest ("sha512-…").
    std::optional<std::string> integrity;
};

struct RegistryManifest {
    std::string name;
    std::string version;
    Dist dist;
    std::optional<StringOrList> cpu;  // absent and null: no constraint
    std::optional<StringOrList> os;
    std::map<std::string, std::string> dependencies;
    std::map<std::string, std::string> optional_dependencies;
};

struct RegistryPackument {
    std::map<std::string, RegistryManifest> versions;
    std::map<std::string, std::string> dist_tags;
};

// Why a registry text is not the document: not JSON (the parser's error kept), or JSON of
// another shape. The message is the reader's complaint ("missing field `dist`", "duplicate field
// `name`", "invalid type: integer `5`, expected a string").
struct RegistryDocumentError {
    enum class Kind { Json, Shape };
    Kind kind = Kind::Shape;
    std::string message;
    std::optional<core::JsonError> json;  // for Json

    const std::string& display() const { return message; }
};

core::Result<RegistryManifest, RegistryDocumentError> parse_registry_manifest(std::string_view text);
core::Result<RegistryPackument, RegistryDocumentError> parse_registry_packument(std::string_view text);

}  // namespace talvaro::agent_installation
