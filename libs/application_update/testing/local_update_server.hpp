#pragma once

// The update website as the tests serve it: cpp-httplib on 127.0.0.1, plain or with a certificate
// for "localhost" made in the test and trusted through a CA file of its own.

#include "support/temp_dir.hpp"

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::application_update::testing {

// `size` bytes of a fixed pattern, as a package's content.
std::string package_bytes(std::size_t size);

struct SeenRequest {
    std::string path;
    std::string accept;
    std::string user_agent;
};

class LocalUpdateServer {
public:
    enum class Tls { Plain, SelfSigned };

    explicit LocalUpdateServer(Tls tls = Tls::Plain);
    ~LocalUpdateServer();
    LocalUpdateServer(const LocalUpdateServer&) = delete;
    LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;

    // Register handlers here before start().
    httplib::Server& server() { return *server_; }
    void start();

    int port() const noexcept { return port_; }
    // "http://localhost:<port>/" or "https://localhost:<port>/".
    std::string base_url() const;
    std::string url(std::string_view path) const;
    // The certificate that signs the TLS server, for the client to trust; empty when plain.
    const std::filesystem::path& ca_file() const noexcept { return ca_file_; }

    std::vector<SeenRequest> requests() const;
    std::size_t request_count() const;
    // The requests for `path`.
    std::size_t request_count(std::string_view path) const;

private:
    test_support::TempDir directory_;
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::jthread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
};

// The metadata document a test's website answers with; the test may change it while the site runs.
class MetadataDocument {
public:
    // Answers the requests for `path` on `site`; call before the site starts.
    void serve_on(LocalUpdateServer& site, const std::string& path);
    void answer(int status, std::string body);

private:
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
};

// The metadata that offers version 0.2.0 from `url` with `signature`.
std::string offer_metadata(std::string_view url, std::string_view signature);

}  // namespace talvaro::application_update::testing
