#pragma once

// A file-system failure of the agent client's own preparation steps: a kind (as the system
// names it), the text that is reported and, where one is known, the lower failure it came from.

#include "core/file.hpp"
#include "core/process.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace talvaro::agent_client {

struct IoError {
    std::errc kind = std::errc::io_error;
    std::string message;
    // Context, not identity; null where the failure arose here.
    std::shared_ptr<const std::variant<core::FileError, core::ProcessError>> cause = nullptr;

    const std::string& display() const noexcept { return message; }

    static IoError from_errno(int error_number, std::string message)
    {
        return IoError{static_cast<std::errc>(error_number), std::move(message)};
    }
    static IoError from(const core::FileError& error)
    {
        return IoError{static_cast<std::errc>(error.error_number), error.display(),
                       std::make_shared<const std::variant<core::FileError, core::ProcessError>>(error)};
    }
    static IoError from(const core::ProcessError& error)
    {
        return IoError{static_cast<std::errc>(error.error_number), error.display(),
                       std::make_shared<const std::variant<core::FileError, core::ProcessError>>(error)};
    }
    static IoError from(const std::filesystem::filesystem_error& error)
    {
        return IoError{static_cast<std::errc>(error.code().value()), error.what()};
    }
    static IoError from(const std::error_code& code, const std::filesystem::path& path, std::string_view operation)
    {
        return IoError{static_cast<std::errc>(code.value()),
                       std::string(operation) + " " + path.string() + ": " + code.message()};
    }
};

}  // namespace talvaro::agent_client
