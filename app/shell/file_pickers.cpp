/*
 * Creates the pickers with the main window as parent and registers their closing for the loop's
 * end.
 */
#include "shell/file_pickers.hpp"

#include "shell/shell.hpp"

namespace talvaro::shell {

std::shared_ptr<platform::GtkFileDialogs> make_file_pickers(Shell& shell)
{
    auto pickers = std::make_shared<platform::GtkFileDialogs>([&shell] { return shell.window("main"); });
    // Held weakly, so the shell's stored callback does not keep released pickers alive.
    shell.when_loop_ends([weak = std::weak_ptr<platform::GtkFileDialogs>(pickers)] {
        if (auto open = weak.lock())
            open->close_all();
    });
    return pickers;
}

}  // namespace talvaro::shell
