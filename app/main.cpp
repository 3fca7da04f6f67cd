// The process entry: blocks the stop signals, builds the application's services, and waits for a
// stop signal. Start-up errors become the process's exit here and nowhere else.

#include "app/application_context.hpp"
#include "logging/main_log.hpp"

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

    // Owned here for the whole run; its destructor takes the services down when main returns.
    const auto context = app::ApplicationContext::create();
    if (!context)
        return fail(context.error().display());

    logging::main_log()->info("app:start", {{"subsystem", "app"}, {"version", std::string(kVersion)}});
    std::printf("Talvaro is running; main log: %s\n", (*context)->main_logger().path().c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {}
    return 0;
}
