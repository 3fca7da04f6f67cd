#pragma once

// A stop source that also stops when any of the given tokens does: a helper task watches both its
// runner's token and the token of the stream that started it.

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace talvaro::discussion::detail {

class LinkedStop {
public:
    LinkedStop(std::stop_token first, std::stop_token second)
    {
        link(std::move(first));
        link(std::move(second));
    }
    LinkedStop(const LinkedStop&) = delete;
    LinkedStop& operator=(const LinkedStop&) = delete;

    std::stop_token token() const noexcept { return source_.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    void link(std::stop_token token)
    {
        if (token.stop_possible())
            callbacks_.push_back(std::make_unique<std::stop_callback<Request>>(std::move(token), Request{&source_}));
    }

    std::stop_source source_;
    std::vector<std::unique_ptr<std::stop_callback<Request>>> callbacks_;
};

}  // namespace talvaro::discussion::detail
