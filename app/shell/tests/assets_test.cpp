/*
 * Checks the interface files built into the program against their sources on disk, and how they
 * are looked up, unpacked and typed. Lookup goes by exact path, unpacking returns either the whole
 * body or an error naming the file, and the content type follows from the path alone.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace talvaro::shell {
namespace {

// Binary mode keeps the bytes comparable. A file that cannot be opened gives an empty string,
// which the caller must rule out.
std::string read_source(const std::string& relative)
{
    std::ifstream in(std::string(TALVARO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssetsTest, HoldEveryInterfaceFileCompressedAndGiveItBackWhole)
{
    const auto table = embedded_assets();
    // Also proves that the table is not empty, since the loop below would otherwise pass without
    // checking anything.
    ASSERT_NE(find_asset(table, "/index.html"), nullptr);
    for (const auto& asset : table) {
        SCOPED_TRACE(std::string(asset.path));
        const auto original = read_source("app/ui" + std::string(asset.path));
        ASSERT_FALSE(original.empty());
        auto body = decompress_asset(asset);
        ASSERT_TRUE(body.has_value()) << body.error().display();
        EXPECT_EQ(*body, original);
        EXPECT_LT(asset.compressed.size(), original.size());
    }
    EXPECT_EQ(find_asset(table, "/missing.html"), nullptr);
    // The leading slash is part of the key.
    EXPECT_EQ(find_asset(table, "index.html"), nullptr);
}

TEST(EmbeddedAssetsTest, RefuseABodyThatIsNotWholeBrotliData)
{
    const auto& real = *find_asset(embedded_assets(), "/index.html");
    // Kept in a named vector because the asset below only views these bytes.
    const std::vector<unsigned char> garbage = {0xff, 0x00, 0x12, 0x34};
    // Covers a valid stream that ends halfway and bytes that never were one.
    for (const auto& asset : {EmbeddedAsset{"/cut.html", real.compressed.first(real.compressed.size() / 2)},
                              EmbeddedAsset{"/garbage.html", garbage}}) {
        SCOPED_TRACE(std::string(asset.path));
        auto body = decompress_asset(asset);
        ASSERT_FALSE(body.has_value());
        EXPECT_EQ(body.error().display(), "the embedded file " + std::string(asset.path) + " is not valid Brotli data");
    }
}

// These paths need not exist in the table; a path without an extension falls back to
// `application/octet-stream`.
TEST(EmbeddedAssetsTest, ServeEachFileWithTheContentTypeOfItsExtension)
{
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "text/html"},
             {"/assets/index-1a2b3c4d.js", "text/javascript"},
             {"/assets/index-1a2b3c4d.css", "text/css"},
             {"/assets/talvaro-app-icon-1a2b3c4d.svg", "image/svg+xml"},
             {"/data.json", "application/json"},
             {"/no-extension", "application/octet-stream"},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(content_type_for(path), type);
    }
}

}  // namespace
}  // namespace talvaro::shell
