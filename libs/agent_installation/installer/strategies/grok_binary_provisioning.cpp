/*
 * Fetches one pinned Grok executable and lets it take its place only after its bytes match a
 * digest known beforehand. provision_binary drives the work: it settles platform, digest and
 * artifact name, downloads to a sibling file, checks that file, sets its mode and renames it over
 * the target. verify_installed_binary is a separate step that starts the program, so it belongs
 * after provisioning. Nothing is kept between calls: the settings carry the inputs, and failures
 * come back as GrokStrategyError values.
 */
#include "agent_installation/installer/strategies/grok_binary_provisioning.hpp"

#include "agent_installation/installer/utils/detail/download_artifact.hpp"
#include "core/os_error.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace talvaro::agent_installation {
namespace {

using Kind = GrokStrategyError::Kind;

std::unexpected<GrokStrategyError> grok_failure(Kind kind, std::string message)
{
    return std::unexpected(GrokStrategyError{kind, std::move(message)});
}

// Used for error text, where uname's "Linux" becomes "linux". The cast to unsigned char matters
// because std::tolower is undefined for negative values other than EOF.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The returned views point into `text`, so the caller's string must outlive them. Any run of
// whitespace, line ends included, is one separator: "grok 1.0.77\n" gives "grok" and "1.0.77", and
// blank text gives no words.
std::vector<std::string_view> output_words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (i < text.size()) {
        while (i < text.size() && space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !space(text[i]))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Chosen when the program is compiled, not when it runs. The empty word is a signal:
// provision_binary turns it into UnsupportedSystem before it looks up a digest.
std::string GrokProvisioningSettings::default_os_word()
{
#if defined(__linux__)
    return "linux";
#else
    return "";
#endif
}

std::string GrokProvisioningSettings::default_cpu_word()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "";
#endif
}

namespace grok_binary_provisioning {

std::string artifact_name(const GrokProvisioningSettings& settings)
{
    return "grok-" + settings.version + "-" + settings.os_word + "-" + settings.cpu_word +
        (settings.os_word == "windows" ? ".exe" : "");
}

core::Result<std::string, GrokStrategyError> expected_sha256(const GrokProvisioningSettings& settings)
{
    // A manifest in the settings takes precedence over the compiled-in one, even when it has no
    // digest for the pair; there is no falling back from one to the other.
    auto digest = settings.manifest ? settings.manifest->sha256(settings.os_word, settings.cpu_word)
                                    : domain::grok_artifact_sha256(settings.os_word, settings.cpu_word);
    // Braced initialisers are evaluated left to right, so the display text is taken before the
    // error itself is moved into the last field.
    if (!digest)
        return std::unexpected(GrokStrategyError{Kind::NotPinned, digest.error().display(), std::move(digest.error())});
    return std::string(*digest);
}

core::Result<void, GrokStrategyError> make_executable(const std::filesystem::path& path)
{
    if (::chmod(path.c_str(), 0755) != 0)
        return grok_failure(Kind::FileSystem, core::os_error_text(errno));
    return {};
}

core::Result<void, GrokStrategyError> provision_binary(const GrokProvisioningSettings& settings,
                                                       const std::filesystem::path& executable,
                                                       const std::optional<InstallOptions>& options)
{
    // uname only supplies the name shown in the error; whether the platform is supported depends
    // on the two settings words alone.
    struct utsname system {};
    const bool named = ::uname(&system) == 0;
    if (settings.os_word.empty())
        return grok_failure(Kind::UnsupportedSystem, "Unsupported OS: " + (named ? lower(system.sysname) : "unknown"));
    if (settings.cpu_word.empty())
        return grok_failure(Kind::UnsupportedProcessor,
                            "Unsupported arch: " + (named ? std::string(system.machine) : "unknown"));
    // Without a pinned digest nothing could be checked, so nothing is fetched.
    const std::string expected = TRY(expected_sha256(settings));
    const std::string artifact = artifact_name(settings);
    const std::string url = settings.download_base + "/" + artifact;
    report_progress(options, 30);

    // The download lands beside the executable and only a checked, executable file is renamed
    // over it: a failed or tampered download never takes the place of a working one.
    auto download = executable;
    // += extends the file name where / would add a folder: ".../grok" becomes ".../grok.download".
    // Staying in the same directory lets the later rename work within one file system.
    download += ".download";
    const HttpClient http(settings.http);
    if (auto downloaded = download_artifact(http, url, download); !downloaded) {
        std::error_code ignored;
        std::filesystem::remove(download, ignored);  // a partial body is of no use
        return grok_failure(Kind::Download, downloaded.error().message);
    }
    auto matches = verify_sha256(download, expected);
    // A file that cannot be read and a digest that differs both discard the download, but they are
    // reported as different kinds. The error must be tested first, since *matches exists only on
    // success.
    if (!matches || !*matches) {
        std::error_code ignored;
        std::filesystem::remove(download, ignored);  // best effort: the mismatch is what gets reported
        if (!matches)
            return grok_failure(Kind::FileSystem, core::os_error_text(matches.error().error_number));
        return grok_failure(Kind::ChecksumMismatch, "Checksum mismatch for " + artifact);
    }
    report_progress(options, 70);

    // The mode is set before the rename, so the final name never refers to a new file that still
    // lacks its execute bits.
    TRY(make_executable(download));
    if (::rename(download.c_str(), executable.c_str()) != 0)
        return grok_failure(Kind::FileSystem, core::os_error_text(errno));
    report_progress(options, 90);
    return {};
}

bool has_expected_version(const GrokProvisioningSettings& settings, const std::filesystem::path& executable)
{
    const auto output = probe_version(executable, settings.version_probe_timeout);
    if (!output)
        return false;
    // The views in `parts` refer to *output, which lives until the return. The second word is
    // compared whole, so "grok 1.0.77 (x)" passes while "grok 1.0.770" or a lone "1.0.77" does
    // not.
    const auto parts = output_words(*output);
    return parts.size() >= 2 && parts[1] == settings.version;
}

core::Result<void, GrokStrategyError> verify_installed_binary(const GrokProvisioningSettings& settings,
                                                              const std::filesystem::path& executable)
{
    // Testing the execute bit first keeps "Not executable" apart from a wrong version. A probe
    // that yields no output at all is reported as WrongVersion too.
    if (!is_binary_executable(executable))
        return grok_failure(Kind::NotExecutable, "Not executable");
    if (!has_expected_version(settings, executable))
        return grok_failure(Kind::WrongVersion, "Expected Grok Build " + settings.version);
    return {};
}

}  // namespace grok_binary_provisioning
}  // namespace talvaro::agent_installation
