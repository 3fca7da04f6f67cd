#pragma once

// The interface files carried in the executable: a table from request path to Brotli-compressed
// body, generated at build time (tools/asset_table_generator.cpp), decompressed when the web view
// asks for a file.

#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvaro::shell {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html"
    std::span<const unsigned char> compressed;  // Brotli (RFC 7932)
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from app/ui/.
AssetTable embedded_assets();

struct AssetError {
    std::string message;

    const std::string& display() const noexcept { return message; }
};

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// The decompressed body; an error for a body that is not whole Brotli data.
core::Result<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset);

// The content type of a path's extension ("text/html", "text/javascript", "text/css",
// "image/svg+xml", …); "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

}  // namespace talvaro::shell
