// Writes a C++ source holding every file of a folder, Brotli-compressed, as a table from request
// path ("/index.html") to compressed body. Run at build time, so the executable carries its
// interface and nothing is read from the disk at run time.
//
// asset_table_generator <output.cpp> <function name> <folder>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& body)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &size, out.data()))
        return {};
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Every regular file below `folder`, in path order.
std::vector<std::filesystem::path> folder_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each file's compressed body, in the files' order; none (the reason written to standard error)
// when a file cannot be compressed or its name cannot go into a string literal.
std::optional<std::vector<std::string>> pack(const std::vector<std::filesystem::path>& files,
                                             const std::filesystem::path& folder)
{
    std::vector<std::string> packed_files;
    for (const auto& file : files) {
        const auto body = read_all(file);
        auto packed = compress(body);
        if (packed.empty() && !body.empty()) {
            std::fprintf(stderr, "asset_table_generator: cannot compress %s\n", file.c_str());
            return std::nullopt;
        }
        const auto path = std::filesystem::relative(file, folder).generic_string();
        // The path goes into a string literal as it is.
        if (path.find_first_of("\"\\\n") != std::string::npos) {
            std::fprintf(stderr, "asset_table_generator: unusable file name %s\n", path.c_str());
            return std::nullopt;
        }
        packed_files.push_back(std::move(packed));
    }
    return packed_files;
}

// The generated source: one byte array per file, then the function `function` answering the
// table of request paths to those arrays.
std::string asset_table_source(const std::filesystem::path& folder, const std::string& function,
                               const std::vector<std::filesystem::path>& files,
                               const std::vector<std::string>& packed_files)
{
    std::ostringstream source;
    source << "// Generated from " << folder.filename().string() << "/ at build time; do not edit.\n"
           << "#include \"shell/assets.hpp\"\n\n"
           << "namespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& packed = packed_files[i];
        source << "constexpr unsigned char asset_" << i << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b)
            source << (b % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<unsigned char>(packed[b]))
                   << ',';
        source << "0};\n";
    }
    source << "}  // namespace\n\n"
           << "namespace talvaro::shell {\n\n"
           << "AssetTable " << function << "()\n{\n"
           << "    static constexpr EmbeddedAsset assets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto path = "/" + std::filesystem::relative(files[i], folder).generic_string();
        source << "        {\"" << path << "\", {asset_" << i << ", " << packed_files[i].size() << "}},\n";
    }
    if (files.empty())
        source << "        {\"\", {}},\n";
    source << "    };\n"
           << "    return AssetTable(assets, " << files.size() << ");\n}\n\n"
           << "}  // namespace talvaro::shell\n";
    return source.str();
}

// Written only when changed, so an unchanged folder rebuilds nothing; the process's exit status.
int write_if_changed(const std::filesystem::path& output, const std::string& text)
{
    if (std::filesystem::exists(output) && read_all(output) == text)
        return 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: asset_table_generator <output.cpp> <function name> <folder>\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    const std::string function = argv[2];
    const std::filesystem::path folder = argv[3];

    const auto files = folder_files(folder);
    const auto packed_files = pack(files, folder);
    if (!packed_files)
        return 1;
    return write_if_changed(output, asset_table_source(folder, function, files, *packed_files));
}
