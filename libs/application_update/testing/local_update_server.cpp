/*
 * Runs a small HTTP or HTTPS site on the loopback address and records the requests it gets. The
 * constructor makes the server, and for TLS a fresh certificate, and binds a port, so URLs are
 * known before the loop runs; start() then serves on a thread of its own, and the destructor stops
 * and joins it. Handlers run on the server's threads while the test reads or changes data, so the
 * request list and the metadata document are each guarded by a mutex.
 */
#include "application_update/testing/local_update_server.hpp"

#include "core/thread_start.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace talvaro::application_update::testing {

// Byte i is i * 7 % 253: byte 36 is 252, byte 37 is 259 % 253 = 6. The pattern repeats after 253
// bytes, which does not divide 65536, so neighbouring 64 KiB pieces differ and a swapped or
// repeated piece shows.
std::string package_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 % 253);
    return bytes;
}
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// A self-signed P-256 certificate for "localhost" and 127.0.0.1, valid for a day.
std::pair<std::unique_ptr<EVP_PKEY, KeyDeleter>, std::unique_ptr<X509, CertificateDeleter>> make_certificate()
{
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting a minute back keeps the certificate from being "not yet valid" to a client that
    // checks it at once.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Copies the subject as it is now, so the name must be complete first. Equal issuer and
    // subject mark the certificate as self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // The alternative names are what a client compares with the host it connects to; CA:TRUE lets
    // the same certificate serve as the trust anchor in the CA file.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        require(extension != nullptr, "extension");
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers the fields and extensions set above. The
    // call returns the signature's size, or 0 on failure.
    require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(key), std::move(certificate)};
}

void write_pem(const std::filesystem::path& path, X509* certificate)
{
    FILE* file = std::fopen(path.c_str(), "w");
    require(file != nullptr, "CA file");
    const bool written = PEM_write_X509(file, certificate) == 1;
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // its own result catches data that could not be flushed.
    require(std::fclose(file) == 0 && written, "CA file");
}

}  // namespace

LocalUpdateServer::LocalUpdateServer(Tls tls) : tls_(tls == Tls::SelfSigned)
{
    if (tls_) {
        auto [key, certificate] = make_certificate();
        ca_file_ = directory_.path() / "ca.pem";
        write_pem(ca_file_, certificate.get());
        // The server takes its own references to both.
        server_ = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Runs before routing, so requests for paths without a handler are recorded too. Unhandled
    // lets the normal routing go on, and a header that was not sent is recorded as an empty
    // string.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        const std::lock_guard lock(mutex_);
        requests_.push_back({request.path, request.get_header_value("Accept"), request.get_header_value("User-Agent")});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("no port on 127.0.0.1");
}

LocalUpdateServer::~LocalUpdateServer()
{
    // The bound socket closes only when a running loop is stopped: one never started runs briefly.
    if (!thread_.joinable())
        start();
    // A stop before the loop runs would be missed, and the loop would never end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    // Joined here and not left to the jthread: requests_ and mutex_ are declared after thread_, so
    // they are destroyed before it, while a running handler would still use them.
    thread_.join();
}

// Call once. The loop ignores the thread's stop token and is ended through server_->stop().
void LocalUpdateServer::start()
{
    // Bound already: connections wait in the backlog until the loop accepts them.
    thread_ = core::start_thread_or_panic("update-server", [this](std::stop_token) { server_->listen_after_bind(); });
}

std::string LocalUpdateServer::base_url() const
{
    return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) + "/";
}

// base_url() ends with a slash, so one leading slash is dropped: "/a" and "a" give the same
// address.
std::string LocalUpdateServer::url(std::string_view path) const
{
    return base_url() + std::string(path.starts_with('/') ? path.substr(1) : path);
}

std::vector<SeenRequest> LocalUpdateServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LocalUpdateServer::request_count() const
{
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

// Paths are compared whole: a request for "/a/" does not count for "/a".
std::size_t LocalUpdateServer::request_count(std::string_view path) const
{
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& request : requests_)
        count += request.path == path;
    return count;
}

void MetadataDocument::serve_on(LocalUpdateServer& site, const std::string& path)
{
    // The handler keeps a pointer to this document, which must therefore outlive the serving of
    // requests and must not move.
    site.server().Get(path, [this](const httplib::Request&, httplib::Response& response) {
        const std::lock_guard lock(mutex_);
        response.status = status_;
        response.set_content(body_, "application/json");
    });
}

// Status and body change under one lock, so a response never pairs the old status with the new
// body.
void MetadataDocument::answer(int status, std::string body)
{
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

std::string offer_metadata(std::string_view url, std::string_view signature)
{
    const nlohmann::json body = {{"version", "0.2.0"},
                                 {"url", url},
                                 {"signature", signature},
                                 {"release_notes_url", "https://notes.example/0.2.0"}};
    return body.dump();
}

}  // namespace talvaro::application_update::testing
