#pragma once

// The update website over HTTP(S) through libcurl: the metadata request of a check and the
// package download, with the limits that keep either from hanging or filling memory.

#include "application_update/website.hpp"
#include "application_update/website_endpoint.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::application_update {

struct HttpUpdateWebsiteSettings {
    // An invalid base leaves the website without one: every check and download then fails.
    std::string base_url{kOfficialUpdateBaseUrl};
    // The certificates to trust; the system's when none.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // The whole metadata request, redirects and body included; running out is Unavailable.
    std::chrono::milliseconds metadata_timeout{std::chrono::seconds(60)};
    // A larger metadata body is InvalidResponse.
    std::size_t metadata_size_limit = 1024 * 1024;
    // A package transfer below this many bytes a second for the stall time ends as a time-out.
    long download_low_speed_limit = 1024;
    std::chrono::seconds download_stall_time{std::chrono::seconds(60)};
    int max_redirects = 10;
    // How long the body of a refused package answer may take to show its error code.
    std::chrono::milliseconds storage_code_time{std::chrono::seconds(2)};
    std::shared_ptr<logging::MainLog> log;  // required
};

class HttpUpdateWebsite final : public UpdateWebsite {
public:
    // The built-in base address being invalid is a defect of the build and stops the process.
    explicit HttpUpdateWebsite(HttpUpdateWebsiteSettings settings);

    // Sends "Accept: application/json" to the metadata address and reads the answer: 200 with the
    // JSON form of an update, 204 for none; 400, 401, 403 and 404 name their error; every other
    // answer, and no answer, is Unavailable.
    core::Result<std::optional<UpdateInformation>, WebsiteError>
    request_update(std::string_view target, std::string_view running_version) override;

    bool accepts_url(std::string_view url) const override;

    // Streams a 200 answer into `file`, created exclusively; every failure is logged with its step
    // and is Unavailable, a stop request included (which is not logged). A partly written file is
    // removed.
    core::Result<void, WebsiteError> download_package_with_progress(std::string_view url,
                                                                    const std::filesystem::path& file,
                                                                    const DownloadProgress& progress,
                                                                    std::stop_token stop) override;

    const std::optional<BaseUrl>& base() const noexcept { return base_; }

private:
    HttpUpdateWebsiteSettings settings_;
    std::optional<BaseUrl> base_;
    std::shared_ptr<logging::MainLog> log_;
};

}  // namespace talvaro::application_update
