#pragma once

// The result of every fallible call: a std::expected that cannot be dropped unread. Ignoring one
// is a build error (-Werror=unused-result); where ignoring is right, say so with discard().

#include <expected>
#include <type_traits>
#include <utility>

namespace talvaro::core {

template <class T, class E>
class Result;

namespace detail {
template <class U>
inline constexpr bool is_expected_like_v = false;
template <class T, class E>
inline constexpr bool is_expected_like_v<std::expected<T, E>> = true;
template <class T, class E>
inline constexpr bool is_expected_like_v<Result<T, E>> = true;
template <class E>
inline constexpr bool is_expected_like_v<std::unexpected<E>> = true;
template <class U>
concept is_expected_like = is_expected_like_v<std::remove_cv_t<U>>;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
    using Base = std::expected<T, E>;

public:
    using Base::Base;
    Result() = default;
    // The monadic members of std::expected return the plain type; take it back without a copy.
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}

    // std::expected's own comparisons would see a Result as "any other value" and recurse; these
    // take the Result as it is and compare the std::expected inside.
    template <class T2, class E2>
    friend constexpr bool operator==(const Result& left, const Result<T2, E2>& right)
    {
        return static_cast<const Base&>(left) == static_cast<const std::expected<T2, E2>&>(right);
    }
    template <class T2, class E2>
    friend constexpr bool operator==(const Result& left, const std::expected<T2, E2>& right)
    {
        return static_cast<const Base&>(left) == right;
    }
    template <class G>
    friend constexpr bool operator==(const Result& left, const std::unexpected<G>& right)
    {
        return static_cast<const Base&>(left) == right;
    }
    template <class U>
    requires(!detail::is_expected_like<U>) friend constexpr bool operator==(const Result& left, const U& right)
    {
        return static_cast<const Base&>(left) == right;
    }
};

// Drops a result on purpose (a best-effort step whose failure changes nothing for the caller).
// Every use is a place where an error is lost: keep them few, and say why beside each.
template <class R>
void discard(R&&) noexcept
{
}

}  // namespace talvaro::core

// TRY(expr): evaluates a Result (or std::expected); on error returns the error from the enclosing
// function, otherwise yields the value. A GNU statement expression (g++ and clang).
#define TRY(...)                                                                                                       \
    __extension__({                                                                                                    \
        auto&& talvaro_try_result_ = (__VA_ARGS__);                                                                    \
        if (!talvaro_try_result_.has_value())                                                                          \
            return ::std::unexpected(::std::move(talvaro_try_result_).error());                                        \
        ::talvaro::core::detail::take_value(::std::move(talvaro_try_result_));                                         \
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
