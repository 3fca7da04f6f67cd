#pragma once

// Guards that change the process environment for one test and put back what was there before.
// The environment is process-wide: use them only in tests that start no threads reading it.

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::test_support {

// Sets `name` to `value`, or unsets it when given nothing, until the guard is dropped.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, std::optional<std::string_view> value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// TZ set to `zone` (and the C library told, tzset) until the guard is dropped.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(std::string_view zone);
    ~ScopedTimeZone();

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironmentVariable> zone_;
};

}  // namespace talvaro::test_support
