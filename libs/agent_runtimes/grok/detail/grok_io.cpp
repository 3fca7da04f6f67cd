/*
 * Makes a short random file name; whether that name is already taken is not checked here.
 */
#include "agent_runtimes/grok/detail/grok_io.hpp"

#include <random>

namespace talvaro::agent_runtimes::grok::detail {

std::string temporary_file_name()
{
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds are inclusive, so the last index is 61 for the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i)
        name += kAlphabet[pick(generator)];
    return name;
}

}  // namespace talvaro::agent_runtimes::grok::detail
