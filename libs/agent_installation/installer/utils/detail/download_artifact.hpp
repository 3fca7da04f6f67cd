#pragma once

// Downloads and checks what the installer fetches outside npm (the Node.js archive).

#include "agent_installation/installer/utils/http_client.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_installation {

struct DownloadError {
    enum class Kind { Http, Status, File };
    Kind kind = Kind::Http;
    std::string message;  // Status: "Download failed: 404 Not Found" ("Unknown Error" without a phrase)
    std::variant<std::monostate, HttpError, core::FileError> cause;  // Http: the client's; File: the file's
    const std::string& display() const { return message; }
};

// GET `url`; the whole body is written to `destination` (created or truncated).
core::Result<void, DownloadError> download_artifact(const HttpClient& http, std::string_view url,
                                                    const std::filesystem::path& destination);

// The file's SHA-256 as 64 hexadecimal digits equals `expected`, ignoring letter case.
core::Result<bool, core::FileError> verify_sha256(const std::filesystem::path& path, std::string_view expected);

}  // namespace talvaro::agent_installation
