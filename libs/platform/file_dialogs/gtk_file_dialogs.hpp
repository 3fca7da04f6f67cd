#pragma once

// The pickers as GtkFileChooserNative dialogs (the desktop portal's where one runs). They are
// built and shown on the GTK main loop (the default main context), whichever thread asks, and
// answer from there; the asking thread waits on its one-shot receiver, never on the loop.

#include "platform/file_dialogs/file_dialogs.hpp"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace talvaro::platform {

class GtkFileDialogs final : public FileDialogs {
public:
    // `parent` is asked on the main loop for the window the dialog belongs to (none: no parent),
    // since the main window may be made after this object.
    explicit GtkFileDialogs(std::function<GtkWindow*()> parent = {}) : parent_(std::move(parent)) {}

    void choose_files(core::OneshotSender<FileDialogAnswer> answer) override;
    void choose_folders(core::OneshotSender<FileDialogAnswer> answer) override;

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace talvaro::platform
