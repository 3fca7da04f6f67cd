#pragma once

// The one window, "main": built from the context's window entry, hidden until its page has
// finished loading, its web view behind the navigation guard and refusing every new window.

#include "core/result.hpp"
#include "shell/shell_error.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

namespace talvaro::shell {

class Shell;

// Creates the main window, hidden, with its page loading; the shell keeps it under its label.
// Main thread, once per process.
core::Result<void, ShellError> create_main_window(Shell& shell);

// The page-load hook: a finished load in the web view labelled "main" shows its window unless it
// is visible already; a started load, or a load elsewhere, does nothing.
void handle_page_load(Shell& shell, std::string_view label, WebKitLoadEvent event);

}  // namespace talvaro::shell
