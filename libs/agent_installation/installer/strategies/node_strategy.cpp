/*
 * Installs a pinned Node.js release by downloading its archive and the release's checksum list,
 * comparing the two, unpacking, and running the result to read back its version.
 * NodeStrategy::try_install holds the whole sequence and stops at the first failure; install
 * reduces its outcome to an InstallResult, and detect repeats the closing checks on what is
 * already on disk. The node_strategy functions do the single steps and take their settings as
 * arguments. The only state is the settings given at construction, from which names, addresses and
 * paths are derived on each call.
 */
#include "agent_installation/installer/strategies/node_strategy.hpp"

#include "agent_installation/installer/utils/detail/download_artifact.hpp"
#include "agent_installation/installer/utils/detail/extract_archive.hpp"
#include "agent_installation/installer/utils/get_agent_base_dir.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>

#include <system_error>

namespace talvaro::agent_installation {
namespace {

using NodeKind = NodeStrategyError::Kind;

std::unexpected<NodeStrategyError> node_failure(NodeKind kind, std::string message)
{
    return std::unexpected(NodeStrategyError{kind, std::move(message)});
}

// Splits one line into views that stay valid only as long as `line` does. '\n' is not a separator
// here because checksum_for has already cut the text at line ends. Repeated blanks count as one,
// so "abc  node.tar.gz" gives two words.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() &&
               (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() &&
               !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v'))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Three things can be absent: the options, the callback, and the function inside the callback. The
// last test matters because calling an empty std::function throws.
void report(const std::optional<InstallOptions>& options, std::uint8_t percent)
{
    if (options && options->progress && *options->progress)
        (*options->progress)(percent);
}

}  // namespace

// These words become part of the archive's name, so they follow Node.js naming: "x64" and "arm64",
// not the compiler's "x86_64" and "aarch64". An empty word makes try_install refuse with
// UnsupportedProcessor.
std::string NodeRuntimeSettings::default_cpu_word()
{
#if defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "";
#endif
}

namespace node_strategy {

std::string archive_file_name(const NodeRuntimeSettings& settings)
{
    return "node-v" + settings.version + "-" + settings.os_word + "-" + settings.cpu_word + "." + settings.extension;
}

std::optional<std::string> checksum_for(std::string_view list, std::string_view file_name)
{
    std::size_t start = 0;
    while (start < list.size()) {
        // A last line without '\n' makes find return npos, which min turns into the list's size.
        // For the three characters "a b", end is 3 and start becomes 4, which ends the loop.
        const std::size_t end = std::min(list.find('\n', start), list.size());
        std::string_view line = list.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const auto parts = words(line);
        if (parts.size() >= 2 && parts[1] == file_name)
            return std::string(parts[0]);
    }
    return std::nullopt;
}

// Two failures are kept apart: ChecksumList means the request itself failed, ChecksumNotFound
// means an answer came but named no such file.
core::Result<std::string, NodeStrategyError> fetch_expected_checksum(const HttpClient& http, std::string_view url,
                                                                     std::string_view file_name)
{
    // The status is not looked at: an error page simply has no line for the archive.
    auto response = http.get(url, TransferKind::Download);
    if (!response)
        return node_failure(NodeKind::ChecksumList, response.error().message);
    // checksum_for returns its own string, not a view, so the decoded text need not outlive this
    // statement.
    auto digest = checksum_for(core::decode_lossy(response->body), file_name);
    if (!digest)
        return node_failure(NodeKind::ChecksumNotFound, "Checksum not found for " + std::string(file_name));
    return std::move(*digest);
}

bool has_expected_version(const std::filesystem::path& executable, const NodeRuntimeSettings& settings)
{
    const auto version = probe_version(executable, settings.version_probe_timeout);
    // The whole output must equal the version with its "v", such as "v22.23.4"; further words
    // would make it fail. No output counts as a mismatch.
    return version && *version == "v" + settings.version;
}

core::Result<void, NodeStrategyError> make_executable(const std::filesystem::path& path)
{
    if (::chmod(path.c_str(), 0755) != 0)
        return node_failure(NodeKind::FileSystem, core::os_error_text(errno));
    return {};
}

}  // namespace node_strategy

NodeStrategy::NodeStrategy(NodeRuntimeSettings settings) : settings_(std::move(settings)) {}

std::filesystem::path NodeStrategy::runtime_directory() const
{
    return settings_.runtime_directory.empty() ? get_agent_base_dir("node") : settings_.runtime_directory;
}

std::optional<std::string> NodeStrategy::detect() const
{
    const auto path = executable();
    // stat follows symbolic links, so the bits tested are the target's, and any one of the three
    // execute bits is enough. A missing file is ruled out here before a process is started for it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & 0111) == 0)
        return std::nullopt;
    if (!node_strategy::has_expected_version(path, settings_))
        return std::nullopt;
    return path.string();
}

// Only the message survives into the result; a caller that must tell failure kinds apart needs
// try_install.
InstallResult NodeStrategy::install(const std::optional<InstallOptions>& options) const
{
    auto installed = try_install(options);
    if (!installed)
        return InstallResult::failed(installed.error().message);
    return InstallResult::installed(std::move(*installed));
}

core::Result<std::string, NodeStrategyError>
NodeStrategy::try_install(const std::optional<InstallOptions>& options) const
{
    // Both platform words are checked before the directory is created, so an unsupported platform
    // leaves nothing on disk.
    if (settings_.os_word.empty())
        return node_failure(NodeKind::UnsupportedSystem, "Unsupported OS: linux");
    if (settings_.cpu_word.empty())
        return node_failure(NodeKind::UnsupportedProcessor, "Unsupported arch: unknown");
    const auto directory = runtime_directory();
    std::error_code error;
    // The return value is false for a directory that already exists, which is no failure, so only
    // `error` decides.
    std::filesystem::create_directories(directory, error);
    if (error)
        return node_failure(NodeKind::FileSystem, core::os_error_text(error.value()));
    report(options, 5);

    const std::string file_name = node_strategy::archive_file_name(settings_);
    const std::string release = settings_.distribution_base + "/v" + settings_.version;
    const std::string archive_url = release + "/" + file_name;
    const std::string checksum_url = release + "/SHASUMS256.txt";
    const auto archive = directory / file_name;
    report(options, 15);

    const HttpClient http(settings_.http);
    if (auto downloaded = download_artifact(http, archive_url, archive); !downloaded)
        return node_failure(NodeKind::Download, downloaded.error().message);
    report(options, 50);

    // The archive is already on disk at this point, but nothing is unpacked from it until its
    // digest matches the list's entry. TRY hands a failed lookup straight to the caller.
    const std::string expected = TRY(node_strategy::fetch_expected_checksum(http, checksum_url, file_name));
    auto matches = verify_sha256(archive, expected);
    if (!matches)
        return node_failure(NodeKind::FileSystem, core::os_error_text(matches.error().error_number));
    if (!*matches) {
        std::filesystem::remove(archive, error);  // best effort: the mismatch is what gets reported
        return node_failure(NodeKind::ChecksumMismatch, "Checksum mismatch for " + file_name);
    }
    report(options, 70);

    // executable() expects bin/node directly under this directory, so the archive's own top folder
    // must not appear in the unpacked path.
    if (auto extracted = extract_archive(archive, directory, settings_.extension); !extracted) {
        const auto& failure = extracted.error();
        if (failure.kind == ExtractArchiveError::Kind::UnsupportedFormat)
            return node_failure(NodeKind::Extraction, "unsupported archive extension: " + failure.text);
        return node_failure(NodeKind::Extraction, failure.text);
    }
    // remove returns false without setting an error when the file is already gone; ENOENT then
    // supplies the text for that case.
    if (!std::filesystem::remove(archive, error) || error)
        return node_failure(NodeKind::FileSystem, core::os_error_text(error ? error.value() : ENOENT));
    report(options, 90);

    // Order matters: the mode is set first, then the bit is confirmed, and only then is the
    // program started for its version. 100 is reported once all of this has passed.
    const auto node = executable();
    TRY(node_strategy::make_executable(node));
    if (!is_binary_executable(node))
        return node_failure(NodeKind::NotExecutable, "Not executable");
    if (!node_strategy::has_expected_version(node, settings_))
        return node_failure(NodeKind::WrongVersion, "Expected Node.js " + settings_.version);
    report(options, 100);
    return node.string();
}

}  // namespace talvaro::agent_installation
