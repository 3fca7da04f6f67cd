#include "logging/main_logger.hpp"
#include "main/data_directory.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::string_view kVersion = "0.1.0";

int fail(const std::string& what)
{
    std::fprintf(stderr, "talvaro: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main()
{
    using namespace talvaro;

    // Blocked before any thread exists, so every later thread inherits the mask and only the
    // wait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto data_directory = main::application_data_directory();
    if (!data_directory)
        return fail(data_directory.error().display());
    const auto main_logger = logging::initialize_main_logger(*data_directory, false);
    if (!main_logger)
        return fail("the main log could not be opened: " + main_logger.error().display());

    logging::main_log()->info("app:start", {{"subsystem", "app"}, {"version", std::string(kVersion)}});
    std::printf("Talvaro is running; main log: %s\n",
                (*data_directory / logging::kMainLogRelativePath).c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    return 0;
}
