#pragma once

// Paths compared as paths, never as text, and the one resolver of where a path really leads.
// Components are what the path names between separators: repeated and trailing separators add
// none, so "/a/b/" and "/a//b" are "/a/b". "." and ".." stay components of their own (a canonical
// path holds neither, so a path that does is never equal to one).

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace talvaro::core {

// The components in order; the root "/" is the first of an absolute path.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// Equal components.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right);

// `prefix`'s components are a leading run of `path`'s ("/a/bc" does not start with "/a/b";
// every path starts with itself).
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The components of `path` after `prefix`, as a relative path (empty when they are equal), or
// nothing when `path` does not start with `prefix`.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& prefix);

// Where a path leads, also for one that does not exist yet. An existing entry - a dangling link
// included, since its own entry exists - gives its canonical path, and a failure to compute that
// is the result. Nothing at the path: its parent resolved the same way, with the final name
// appended; a path without both a parent and a final name (a final "..", "/", a lone relative
// name) fails with "not found".
Result<std::filesystem::path, std::error_code> resolve_destination(const std::filesystem::path& path);

}  // namespace talvaro::core
