/*
 * Handles a failed package download: storage_code picks a known error code out of the response
 * body, and failed logs the failure and returns the error to pass on.
 */
#include "application_update/detail/http_package_failure.hpp"

#include "core/utf8.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::application_update {

std::optional<std::string> storage_code(std::string_view body_start)
{
    // A body over the limit is rejected whole, not cut.
    if (body_start.size() > kStorageCodeBodyLimit || !core::is_valid_utf8(body_start))
        return std::nullopt;
    constexpr std::string_view kOpen = "<Code>";
    constexpr std::string_view kClose = "</Code>";
    const auto open = body_start.find(kOpen);
    if (open == std::string_view::npos)
        return std::nullopt;
    const auto start = open + kOpen.size();
    // For "<Error><Code>AccessDenied</Code>" open is 7, start 13 and close 25, which leaves the 12
    // characters between the tags.
    const auto close = body_start.find(kClose, start);
    if (close == std::string_view::npos)
        return std::nullopt;
    const auto code = body_start.substr(start, close - start);
    // Only exact matches with the list pass, so arbitrary body text does not reach the log through
    // this function.
    if (std::ranges::find(kStorageErrorCodes, code) == kStorageErrorCodes.end())
        return std::nullopt;
    return std::string(code);
}

WebsiteError failed(logging::MainLog& log, std::string_view stage, std::uint16_t http_status,
                    const std::optional<std::string>& code)
{
    nlohmann::json meta = {
        {"operation", "download"},
        {"stage", std::string(stage)},
        {"httpStatus", http_status == 0 ? nlohmann::json(nullptr) : nlohmann::json(http_status)},
        {"storageCode", code ? nlohmann::json(*code) : nlohmann::json(nullptr)},
    };
    log.warn("update:download:failed", meta);
    return WebsiteError::Unavailable;
}

}  // namespace talvaro::application_update
