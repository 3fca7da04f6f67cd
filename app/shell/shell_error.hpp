#pragma once

#include "shell/app_menu.hpp"
#include "shell/theme.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace talvaro::shell {

// What failed.
enum class ShellErrorKind : std::uint8_t {
    Shell,  // the shell's own machinery
    MainWindow,  // the main window could not be made
    Theme,  // the theme could not be applied
    Menu,  // the application menu could not be installed
    SetUp,  // the application's set-up step failed
};

struct ShellError;

// The lower failure a shell error was made from, kept with its type.
using ShellErrorCause = std::variant<ShellError, ThemeError, AppMenuError>;

// A failure of the shell's own machinery (a window it could not make, a set-up step that failed),
// with the text the shell reports.
struct ShellError {
    std::string message;
    ShellErrorKind kind = ShellErrorKind::Shell;
    // Context, not identity; null where the failure arose here.
    std::shared_ptr<const ShellErrorCause> cause = nullptr;

    const std::string& display() const noexcept { return message; }

    // A failure of `kind` reported as `message`, which already carries `cause`'s text.
    static ShellError caused_by(ShellErrorKind kind, std::string message, ShellErrorCause cause);
};

inline ShellError ShellError::caused_by(ShellErrorKind kind, std::string message, ShellErrorCause cause)
{
    return ShellError{std::move(message), kind, std::make_shared<const ShellErrorCause>(std::move(cause))};
}

}  // namespace talvaro::shell
