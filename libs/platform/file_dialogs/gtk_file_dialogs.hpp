#pragma once

// The pickers as GtkFileChooserNative dialogs (the desktop portal's where one runs). They are
// built and shown on the GTK main loop (the default main context), whichever thread asks, and
// answer from there; the asking thread waits on its one-shot receiver, never on the loop.
// Once that loop has ended nothing would show or answer a picker, so `close_all` drops every
// sender still held.

#include "platform/file_dialogs/file_dialogs.hpp"

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace talvaro::platform {

namespace detail {
struct PendingPickers;
}

class GtkFileDialogs final : public FileDialogs {
public:
    // `parent` is asked on the main loop for the window the dialog belongs to (none: no parent),
    // since the main window may be made after this object.
    explicit GtkFileDialogs(std::function<GtkWindow*()> parent = {});

    void choose_files(core::OneshotSender<FileDialogAnswer> answer) override;
    void choose_folders(core::OneshotSender<FileDialogAnswer> answer) override;

    // On the main thread, once its loop has ended: every picker still pending, shown or still
    // waiting to be shown, is closed and its sender dropped unsent; a picker asked for later
    // answers nothing at once.
    void close_all();

private:
    std::function<GtkWindow*()> parent_;
    std::shared_ptr<detail::PendingPickers> pickers_;  // shared with the main loop's callbacks
};

}  // namespace talvaro::platform
