#include "platform/file_dialogs/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

namespace talvaro::platform {
namespace {

enum class PickerKind { Files, Folders };

// What travels to the main loop and lives until the dialog answers.
struct PendingPicker {
    PickerKind kind;
    std::function<GtkWindow*()> parent;
    core::OneshotSender<FileDialogAnswer> answer;
    GtkFileChooserNative* dialog = nullptr;
};

ChosenEntry local_path(GFile* file)
{
    if (gchar* path = g_file_get_path(file)) {
        std::filesystem::path local(path);
        g_free(path);
        return local;
    }
    gchar* uri = g_file_get_uri(file);
    std::string message = std::string("Not a local path: ") + (uri != nullptr ? uri : "");
    g_free(uri);
    return std::unexpected(FileDialogError{std::move(message)});
}

std::vector<ChosenEntry> chosen_entries(GtkFileChooser* chooser)
{
    std::vector<ChosenEntry> entries;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item != nullptr; item = item->next)
        entries.push_back(local_path(G_FILE(item->data)));
    g_slist_free_full(files, g_object_unref);
    return entries;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<PendingPicker> pending(static_cast<PendingPicker*>(data));
    FileDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT)
        answer = chosen_entries(GTK_FILE_CHOOSER(dialog));
    // The asker may have given up waiting; the answer is then of no use to anyone.
    pending->answer.send(std::move(answer));
    // Released once the response has been handled: the chooser still runs its own handlers of
    // this response after ours.
    g_idle_add(
        [](gpointer dialog) {
            g_object_unref(dialog);
            return G_SOURCE_REMOVE;
        },
        pending->dialog);
}

gboolean show_picker(gpointer data)
{
    auto* pending = static_cast<PendingPicker*>(data);
    GtkWindow* parent = pending->parent ? pending->parent() : nullptr;
    const bool folders = pending->kind == PickerKind::Folders;
    pending->dialog = gtk_file_chooser_native_new(
        nullptr, parent, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(pending->dialog), TRUE);
    g_signal_connect(pending->dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
    return G_SOURCE_REMOVE;
}

void open_on_main_loop(PickerKind kind, const std::function<GtkWindow*()>& parent,
                       core::OneshotSender<FileDialogAnswer> answer)
{
    auto* pending = new PendingPicker{kind, parent, std::move(answer)};
    g_main_context_invoke(nullptr, show_picker, pending);
}

}  // namespace

void GtkFileDialogs::choose_files(core::OneshotSender<FileDialogAnswer> answer)
{
    open_on_main_loop(PickerKind::Files, parent_, std::move(answer));
}

void GtkFileDialogs::choose_folders(core::OneshotSender<FileDialogAnswer> answer)
{
    open_on_main_loop(PickerKind::Folders, parent_, std::move(answer));
}

}  // namespace talvaro::platform
