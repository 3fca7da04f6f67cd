/*
 * Both guards save state on construction and restore it on destruction; the time zone guard wraps
 * a variable guard for TZ and calls tzset after each change.
 */
#include "support/environment_variable.hpp"

#include <cstdlib>
#include <ctime>

namespace talvaro::test_support {
namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string_view> value)
    : name_(std::move(name))
{
    // Copied before the change, since setenv may invalidate getenv's pointer; an unset variable
    // leaves saved_ empty.
    if (const char* current = std::getenv(name_.c_str()))
        saved_ = current;
    set_or_unset(name_, value ? std::optional<std::string>(std::string(*value)) : std::nullopt);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    set_or_unset(name_, saved_);
}

ScopedTimeZone::ScopedTimeZone(std::string_view zone)
{
    zone_.emplace("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    zone_.reset();
    ::tzset();
}

}  // namespace talvaro::test_support
