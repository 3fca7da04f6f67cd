#pragma once

// A FileOpener for tests: records every path and mode it is given and answers with the failure
// it was told to give, if any.

#include "platform/file_opener/file_opener.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::platform::testing {

struct OpenedFile {
    std::filesystem::path path;
    FileOpenMode mode;

    bool operator==(const OpenedFile&) const = default;
};

class RecordingFileOpener final : public FileOpener {
public:
    explicit RecordingFileOpener(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}

    core::Result<void, FileOpenerError> open(const std::filesystem::path& path, FileOpenMode mode) const override;

    std::vector<OpenedFile> opened() const;

private:
    std::optional<std::string> failure_;
    mutable std::mutex mutex_;
    mutable std::vector<OpenedFile> opened_;
};

}  // namespace talvaro::platform::testing
