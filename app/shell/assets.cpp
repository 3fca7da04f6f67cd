/*
 * Finds an embedded file by its exact request path, unpacks its Brotli body into a string and
 * names its content type from the extension. The three functions share no state.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace talvaro::shell {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path)
{
    // An entry with an empty path never matches, not even an empty request. The result points into
    // the table's own storage.
    for (const auto& asset : table)
        if (!asset.path.empty() && asset.path == path)
            return &asset;
    return nullptr;
}

core::Result<std::string, AssetError> decompress_asset(const EmbeddedAsset& asset)
{
    auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr)
        return std::unexpected(AssetError{"the Brotli decoder could not be created"});
    std::string body;
    std::array<std::uint8_t, 16384> chunk{};
    const auto* next_in = asset.compressed.data();
    std::size_t available_in = asset.compressed.size();
    // Starts as "needs more output" so that the loop runs at least once. Each pass refills the
    // same chunk: a body of 40000 bytes can arrive as 16384, 16384 and 7232.
    auto result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        auto* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // All input was offered at once, so a request for more input means a truncated body; bytes
    // left over after success mean trailing data. Both are errors.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::unexpected(
            AssetError{"the embedded file " + std::string(asset.path) + " is not valid Brotli data"});
    return body;
}

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // The comparison is case-sensitive, and a bare ".js" has no name before its extension, so it
    // falls through to the default.
    for (const auto& [extension, type] : types)
        if (path.size() > extension.size() && path.ends_with(extension))
            return type;
    return "application/octet-stream";
}

}  // namespace talvaro::shell
