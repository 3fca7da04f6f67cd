#pragma once

// A file-system failure of the agent client's own preparation steps: a kind (as the system
// names it) and the text that is reported.

#include "core/file.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace talvaro::agent_client {

struct IoError {
    std::errc kind = std::errc::io_error;
    std::string message;

    const std::string& display() const noexcept { return message; }

    static IoError from_errno(int error_number, std::string message)
    {
        return IoError{static_cast<std::errc>(error_number), std::move(message)};
    }
    static IoError from(const core::FileError& error)
    {
        return IoError{static_cast<std::errc>(error.error_number), error.display()};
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
