/*
 * Stores the body of an HTTP response in a file and, separately, compares a file's SHA-256 with an
 * expected text. The two share no state: download_artifact does not check content, so callers run
 * verify_sha256 on the destination before using it.
 */
#include "agent_installation/installer/utils/detail/download_artifact.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cctype>

namespace talvaro::agent_installation {

core::Result<void, DownloadError> download_artifact(const HttpClient& http, std::string_view url,
                                                    const std::filesystem::path& destination)
{
    auto response = http.get(url, TransferKind::Download);
    if (!response)
        return std::unexpected(DownloadError{DownloadError::Kind::Http, response.error().message, response.error()});
    if (response->status < 200 || response->status > 299) {
        const auto reason = http_reason_phrase(response->status);
        return std::unexpected(DownloadError{DownloadError::Kind::Status,
                                             "Download failed: " + std::to_string(response->status) + " " +
                                                 std::string(reason.empty() ? "Unknown Error" : reason),
                                             {}});
    }
    // Opened only after a 2xx status, so a refused request neither creates nor truncates the
    // destination.
    auto file = core::open_no_follow(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file)
        return std::unexpected(DownloadError{DownloadError::Kind::File, file.error().display(), file.error()});
    if (auto written = core::write_all(file->get(), response->body, destination); !written)
        return std::unexpected(DownloadError{DownloadError::Kind::File, written.error().display(), written.error()});
    return {};
}

core::Result<bool, core::FileError> verify_sha256(const std::filesystem::path& path, std::string_view expected)
{
    // The file is read into memory whole, with 1 << 30 bytes (1 GiB) passed as the limit. A read
    // failure is returned as an error, distinct from false.
    const std::string bytes = TRY(core::read_file(path, std::size_t{1} << 30));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string actual;
    // High half first: the byte 0xaf becomes "af".
    for (unsigned int i = 0; i < length; ++i) {
        actual += kHex[digest[i] >> 4];
        actual += kHex[digest[i] & 0xf];
    }
    // Equal lengths are required before the loop, which indexes both strings with i. Only
    // `expected` needs lowering, as kHex yields lower-case digits.
    if (actual.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(expected[i])) != actual[i])
            return false;
    }
    return true;
}

}  // namespace talvaro::agent_installation
