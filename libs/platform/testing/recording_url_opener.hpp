#pragma once

// A UrlOpener for tests: records every address it is given and answers with the failure it was
// told to give, if any.

#include "platform/url_opener/url_opener.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::platform::testing {

class RecordingUrlOpener final : public UrlOpener {
public:
    explicit RecordingUrlOpener(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}

    core::Result<void, UrlOpenerError> open(std::string_view url) const override;

    std::vector<std::string> opened() const;

private:
    std::optional<std::string> failure_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> opened_;
};

}  // namespace talvaro::platform::testing
