#pragma once

// An HTTP server on 127.0.0.1 serving fixed answers by path, and npm tarballs built in memory,
// for the installer's tests.

#include "support/archives.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace talvaro::agent_installation::testing {

using test_support::directory_entry;
using test_support::file_entry;
using test_support::hardlink_entry;
using test_support::make_gzip;
using test_support::make_tar_gz;
using test_support::make_zip;
using test_support::symlink_entry;
using test_support::TarEntry;

// An npm package tarball: package/package.json with the name and version, plus the files given.
std::string make_package_tarball(std::string_view name, std::string_view version,
                                 const std::vector<TarEntry>& extra = {});

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    void serve(std::string path, std::string body, int status = 200);
    // A body sent with the given Content-Encoding header, as it is (the test encodes it).
    void serve_encoded(std::string path, std::string body, std::string encoding);
    // A body that never ends: the chunk, again and again, one every pause, until the server stops.
    void serve_endless(std::string path, std::string chunk, std::chrono::milliseconds pause);
    // An answer whose body never comes: headers, then silence until the server stops.
    void serve_stalled(std::string path);
    // Every path asked, in order.
    std::vector<std::string> requests() const;
    int request_count(std::string_view path) const;

private:
    struct Answer {
        int status = 200;
        std::string body = {};
        bool stalled = false;
        std::string encoding = {};
        bool endless = false;
        std::string chunk = {};
        std::chrono::milliseconds pause{0};
    };
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
};

// A fake registry on a TestHttpServer: publish() adds a version to the package document of its
// name and serves its version document and tarball; the documents are rebuilt on every publish.
class FakeRegistry {
public:
    struct Version {
        std::string name;
        std::string version;
        std::map<std::string, std::string> dependencies = {};
        std::map<std::string, std::string> optional_dependencies = {};
        std::vector<std::string> os = {};
        std::vector<std::string> cpu = {};
        std::vector<TarEntry> files = {};
        bool with_integrity = true;
        std::string integrity_override = {};  // served instead of the true value when set
        std::string tarball_url_override = {};
    };

    explicit FakeRegistry(TestHttpServer& server) : server_(server) {}

    void publish(const Version& version);
    void tag(const std::string& name, const std::string& tag, const std::string& version);
    std::string tarball_path(const std::string& name, const std::string& version) const;
    std::string base_url() const { return server_.base_url(); }
    TestHttpServer& server() { return server_; }

private:
    void serve_packument(const std::string& name);

    TestHttpServer& server_;
    std::map<std::string, std::map<std::string, std::string>> versions_;  // name → version → manifest JSON
    std::map<std::string, std::map<std::string, std::string>> tags_;
};

}  // namespace talvaro::agent_installation::testing
