// Stands in for the application's executable inside an installed Talvaro.app, to drive a
// self-update end to end with the real update service, commands and installer.
//
//   update_driver
//     A start: removes what an earlier installation left beside the bundle, then appends one
//     JSON line to the file named by TALVARO_UPDATE_DRIVER_MARKER (when set):
//     {"executable", "version" (the bundle's CFBundleShortVersionString), "session_leader",
//     "descriptors" (the open ones), "kept" (the backups found beside the bundle before the
//     clean-up), "left" (entries of that kind after it)}.
//   update_driver <update site base URL> <minisign public key> <data directory>
//     The same start, then check_for_updates, download_update and restart_to_update against the
//     site, with the key as the production key; prints one JSON line per answer
//     {"command", "resolved", "value"}, then one per log line {"log", "level", "meta"}, and
//     {"exit": status} when the restart ended the application. A restart starts the new bundle's
//     executable, which inherits the environment and so writes its own start line.

#include "application_update/app_bundle.hpp"
#include "application_update/testing/test_signing.hpp"
#include "commands/application_update.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/update_configuration.hpp"
#include "commands/update_installation.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <dirent.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace talvaro;
using json = nlohmann::json;

constexpr const char* kLevels[] = {"debug", "info", "warn", "error"};

json extraction_entries(const fs::path& parent, bool backups_only)
{
    json out = json::array();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(application_update::kExtractionDirectoryPrefix))
            continue;
        const auto backup = entry.path() / application_update::kBackupName;
        if (!backups_only)
            out.push_back(entry.path().string());
        else if (std::error_code missing; fs::is_directory(backup, missing))
            out.push_back(backup.string());
    }
    return out;
}

void record_start(const fs::path& executable, const std::optional<fs::path>& bundle, const std::string& version,
                  logging::MainLog& log)
{
    json descriptors = json::array();
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            // The listing's own descriptor is no inherited one.
            if (name != "." && name != ".." && std::stoi(name) != ::dirfd(listing))
                descriptors.push_back(std::stoi(name));
        }
        ::closedir(listing);
    }
    json line = {{"executable", executable.string()},
                 {"version", version},
                 {"session_leader", ::getsid(0) == ::getpid()},
                 {"descriptors", descriptors},
                 {"kept", json::array()}};
    if (bundle) {
        line["kept"] = extraction_entries(bundle->parent_path(), true);
        commands::remove_kept_backups(*bundle, log);
        line["left"] = extraction_entries(bundle->parent_path(), false);
    }
    if (const char* marker = std::getenv("TALVARO_UPDATE_DRIVER_MARKER"))
        std::ofstream(marker, std::ios::app) << line.dump() << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    auto log = std::make_shared<logging::CapturingMainLog>();
    const auto executable = commands::running_executable();
    if (!executable) {
        std::cerr << "update_driver: the running executable is unknown\n";
        return 2;
    }
    const auto bundle = application_update::installed_app(*executable);
    std::string version;
    if (bundle) {
        if (auto value = application_update::plist_value(*bundle, "CFBundleShortVersionString"))
            version = *value;
    }
    record_start(*executable, bundle, version, *log);
    if (argc == 1)
        return 0;
    if (argc != 4) {
        std::cerr << "usage: update_driver [<update site base URL> <public key> <data directory>]\n";
        return 2;
    }

    auto runner = std::make_shared<core::TaskRunner>();
    commands::UpdateConfiguration configuration;
    configuration.data_directory = fs::path(argv[3]);
    configuration.running_version = version;
    configuration.blocking_pool = runner;
    configuration.log = log;
    configuration.website.base_url = argv[1];
    // The development key must differ from the production one; a fresh key trusts nothing else.
    configuration.verifier = application_update::SignatureVerifier(
        application_update::SigningKeys{argv[2], application_update::testing::TestKeyPair().public_key_text()});
    auto service = commands::update_configuration::create_service(configuration);

    std::atomic<bool> confirmed = false;
    std::optional<int> exit_status;
    commands::ApplicationRestart restart{[&confirmed] { confirmed.store(true, std::memory_order_release); },
                                         [&exit_status, &confirmed](int status) {
                                             // The shell ends only an exit that was confirmed first.
                                             exit_status = confirmed.load(std::memory_order_acquire) ? status : 3;
                                         }};
    commands::CommandDispatcher dispatcher(*runner);
    commands::bind_update_commands(dispatcher, service);
    commands::bind_restart_to_update(
        dispatcher, service, std::make_shared<commands::AppBundleUpdateInstaller>(version, std::move(restart), log));

    for (const char* command : {"check_for_updates", "download_update", "restart_to_update"}) {
        const auto answer = commands::testing::invoke(dispatcher, command, json::object());
        std::cout << json{{"command", command}, {"resolved", answer.resolved}, {"value", answer.value}}.dump() << '\n';
        if (!answer.resolved || exit_status)
            break;
    }
    for (const auto& entry : log->entries())
        std::cout << json{{"log", entry.message},
                          {"level", kLevels[static_cast<int>(entry.level)]},
                          {"meta", entry.meta}}
                         .dump()
                  << '\n';
    if (exit_status)
        std::cout << json{{"exit", *exit_status}}.dump() << '\n';
    std::cout.flush();
    runner->shutdown();
    return exit_status.value_or(0);
}
