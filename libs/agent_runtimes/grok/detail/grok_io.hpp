#pragma once

// The error values the Grok preparation makes: its own refusals carry the kind "other"
// (io_error here), file-system failures keep the system's kind and wording.

#include "agent_client/acp/io_error.hpp"
#include "core/os_error.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace talvaro::agent_runtimes::grok::detail {

inline agent_client::IoError other_error(std::string message)
{
    return agent_client::IoError{std::errc::io_error, std::move(message)};
}

inline agent_client::IoError file_error(const std::error_code& code)
{
    return agent_client::IoError{static_cast<std::errc>(code.value()), core::os_error_text(code.value())};
}

inline agent_client::IoError errno_error(int error_number)
{
    return agent_client::IoError{static_cast<std::errc>(error_number), core::os_error_text(error_number)};
}

// ".tmp" and six random letters or digits: the temporary name of a file replaced by a rename.
std::string temporary_file_name();

}  // namespace talvaro::agent_runtimes::grok::detail
