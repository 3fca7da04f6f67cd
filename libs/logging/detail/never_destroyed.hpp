#pragma once

// Holds a process-wide value of the logging library that is never destroyed: a panic, or a thread
// still running while the statics are torn down at exit, may log after every destructor has run.

#include <utility>

namespace talvaro::logging {

template <class T>
union NeverDestroyed {
    template <class... Args>
    constexpr explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...)
    {
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    ~NeverDestroyed() {}

    T value;
};

}  // namespace talvaro::logging
