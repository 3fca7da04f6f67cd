#pragma once

// How a failed package transfer is told: one warn line "update:download:failed" naming the step
// that failed, and for a refused answer its status and the object-storage error code its body
// carries, if it is one of the known ones. The caller only ever sees Unavailable.

#include "application_update/website.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::application_update {

namespace download_stage {
inline constexpr std::string_view kUrlPolicy = "url_policy";
inline constexpr std::string_view kHttpResponse = "http_response";
inline constexpr std::string_view kCreateFile = "create_file";
inline constexpr std::string_view kWriteFile = "write_file";
inline constexpr std::string_view kFlushFile = "flush_file";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kConnection = "connection";
inline constexpr std::string_view kTransport = "transport";
}  // namespace download_stage

// The object-storage error codes a refused answer may name; compared byte for byte.
inline constexpr std::array<std::string_view, 12> kStorageErrorCodes = {
    "AccessDenied",          "AuthorizationHeaderMalformed",
    "ExpiredToken",          "InternalError",
    "InvalidAccessKeyId",    "InvalidArgument",
    "NoSuchBucket",          "NoSuchKey",
    "RequestExpired",        "RequestTimeTooSkewed",
    "SignatureDoesNotMatch", "SlowDown",
};

// Only this much of a refused answer's body is read.
inline constexpr std::size_t kStorageCodeBodyLimit = 4096;

// The code between the first "<Code>" and the first "</Code>" after it, untrimmed, when it is a
// known one and `body_start` (at most the first 4,096 bytes of the body) is valid UTF-8.
std::optional<std::string> storage_code(std::string_view body_start);

// Writes the failure line; `http_status` 0 and `code` none are written as null.
WebsiteError failed(logging::MainLog& log, std::string_view stage, std::uint16_t http_status = 0,
                    const std::optional<std::string>& code = std::nullopt);

}  // namespace talvaro::application_update
