#pragma once

#include <expected>
#include <utility>

// TRY(expr): evaluates an std::expected; on error returns the error from the enclosing
// function, otherwise yields the value. A GNU statement expression (g++ and clang).
#define TRY(...)                                                                          \
    __extension__({                                                                                  \
        auto&& talvaro_try_result_ = (__VA_ARGS__);                                       \
        if (!talvaro_try_result_.has_value())                                             \
            return ::std::unexpected(::std::move(talvaro_try_result_).error());           \
        ::talvaro::core::detail::take_value(::std::move(talvaro_try_result_));            \
    })

namespace talvaro::core::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result)
{
    return std::move(*result);
}

template <class E>
void take_value(std::expected<void, E>&&)
{
}

}  // namespace talvaro::core::detail
