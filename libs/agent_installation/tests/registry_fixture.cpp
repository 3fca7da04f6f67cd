#include "registry_fixture.hpp"

#include "agent_installation/installer/utils/detail/npm_registry_client.hpp"
#include "agent_installation/installer/utils/detail/package_integrity.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace talvaro::agent_installation::testing {

std::string make_package_tarball(std::string_view name, std::string_view version, const std::vector<TarEntry>& extra)
{
    const nlohmann::json manifest = {{"name", name}, {"version", version}};
    std::vector<TarEntry> entries = {directory_entry("package"), file_entry("package/package.json", manifest.dump())};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_tar_gz(entries);
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>())
{
    // Without it, a header and a body written apart wait on the peer's delayed acknowledgement,
    // some 40 ms an answer.
    server_->set_tcp_nodelay(true);
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Answer answer;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request.target);
            const auto found = answers_.find(request.target);
            if (found == answers_.end()) {
                response.status = 404;
                response.set_content(R"({"error":"Not found"})", "application/json");
                return;
            }
            answer = found->second;
        }
        response.status = answer.status;
        if (answer.endless) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this, answer](std::size_t, httplib::DataSink& sink) {
                    if (answer.pause.count() > 0)
                        std::this_thread::sleep_for(answer.pause);
                    return !stopping_.load() && sink.write(answer.chunk.data(), answer.chunk.size());
                });
            return;
        }
        if (!answer.stalled) {
            if (!answer.encoding.empty())
                response.set_header("Content-Encoding", answer.encoding);
            response.set_content(answer.body, "application/octet-stream");
            return;
        }
        response.set_content_provider(1024, "application/octet-stream",
                                      [this](std::size_t, std::size_t, httplib::DataSink&) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          return !stopping_.load();
                                      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a test server on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer()
{
    stopping_ = true;
    server_->stop();
    thread_.join();
}

std::string TestHttpServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestHttpServer::serve(std::string path, std::string body, int status)
{
    const std::lock_guard lock(mutex_);
    answers_[std::move(path)] = Answer{status, std::move(body), false};
}

void TestHttpServer::serve_encoded(std::string path, std::string body, std::string encoding)
{
    const std::lock_guard lock(mutex_);
    answers_[std::move(path)] = Answer{.body = std::move(body), .encoding = std::move(encoding)};
}

void TestHttpServer::serve_endless(std::string path, std::string chunk, std::chrono::milliseconds pause)
{
    const std::lock_guard lock(mutex_);
    answers_[std::move(path)] = Answer{.endless = true, .chunk = std::move(chunk), .pause = pause};
}

void TestHttpServer::serve_stalled(std::string path)
{
    const std::lock_guard lock(mutex_);
    answers_[std::move(path)] = Answer{200, {}, true};
}

std::vector<std::string> TestHttpServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

int TestHttpServer::request_count(std::string_view path) const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

std::string FakeRegistry::tarball_path(const std::string& name, const std::string& version) const
{
    const auto slash = name.find('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return "/" + name + "/-/" + base + "-" + version + ".tgz";
}

void FakeRegistry::publish(const Version& v)
{
    const std::string tarball = make_package_tarball(v.name, v.version, v.files);
    const std::string path = tarball_path(v.name, v.version);
    server_.serve(path, tarball);
    nlohmann::json dist = {{"tarball", v.tarball_url_override.empty() ? base_url() + path : v.tarball_url_override}};
    if (v.with_integrity)
        dist["integrity"] = v.integrity_override.empty() ? sha512_integrity(tarball) : v.integrity_override;
    nlohmann::json manifest = {{"name", v.name}, {"version", v.version}, {"dist", dist}};
    if (!v.dependencies.empty())
        manifest["dependencies"] = v.dependencies;
    if (!v.optional_dependencies.empty())
        manifest["optionalDependencies"] = v.optional_dependencies;
    if (!v.os.empty())
        manifest["os"] = v.os;
    if (!v.cpu.empty())
        manifest["cpu"] = v.cpu;
    versions_[v.name][v.version] = manifest.dump();
    server_.serve("/" + registry_package_name(v.name) + "/" + v.version, manifest.dump());
    serve_packument(v.name);
}

void FakeRegistry::tag(const std::string& name, const std::string& tag, const std::string& version)
{
    tags_[name][tag] = version;
    serve_packument(name);
}

void FakeRegistry::serve_packument(const std::string& name)
{
    nlohmann::json versions = nlohmann::json::object();
    for (const auto& [version, text] : versions_[name])
        versions[version] = nlohmann::json::parse(text);
    nlohmann::json document = {{"name", name}, {"versions", versions}};
    if (!tags_[name].empty())
        document["dist-tags"] = tags_[name];
    server_.serve("/" + registry_package_name(name), document.dump());
}

}  // namespace talvaro::agent_installation::testing
