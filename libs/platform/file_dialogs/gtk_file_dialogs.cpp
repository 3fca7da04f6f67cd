#include "platform/file_dialogs/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace talvaro::platform {

namespace detail {

// Every picker from its request until it answers or is closed, by number. Entries are added by
// the asking threads and taken out on the main thread only.
struct PendingPickers {
    struct Entry {
        core::OneshotSender<FileDialogAnswer> answer;
        GtkFileChooserNative* dialog = nullptr;  // once shown
        gulong response_handler = 0;
    };

    std::mutex mutex;
    bool closed = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, Entry> entries;

    std::optional<Entry> take(std::uint64_t id)
    {
        const std::lock_guard lock(mutex);
        const auto entry = entries.find(id);
        if (entry == entries.end())
            return std::nullopt;
        auto taken = std::move(entry->second);
        entries.erase(entry);
        return taken;
    }
};

}  // namespace detail

namespace {

using detail::PendingPickers;

enum class PickerKind { Files, Folders };

// What travels to the main loop: which picker to show, and for the response, which entry it answers.
struct PickerRequest {
    std::shared_ptr<PendingPickers> pickers;
    std::uint64_t id;
    PickerKind kind;
    std::function<GtkWindow*()> parent;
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
    const auto* request = static_cast<const PickerRequest*>(data);
    auto entry = request->pickers->take(request->id);
    if (!entry)
        return;
    FileDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT)
        answer = chosen_entries(GTK_FILE_CHOOSER(dialog));
    // The asker may have given up waiting; the answer is then of no use to anyone.
    core::discard(entry->answer.send(std::move(answer)));
    // Released once the response has been handled: the chooser still runs its own handlers of
    // this response after ours.
    g_idle_add(
        [](gpointer dialog) {
            g_object_unref(dialog);
            return G_SOURCE_REMOVE;
        },
        entry->dialog);
}

gboolean show_picker(gpointer data)
{
    const auto* request = static_cast<const PickerRequest*>(data);
    {
        // Closed before the loop came to it: nothing to show.
        const std::lock_guard lock(request->pickers->mutex);
        if (!request->pickers->entries.contains(request->id))
            return G_SOURCE_REMOVE;
    }
    GtkWindow* parent = request->parent ? request->parent() : nullptr;
    const bool folders = request->kind == PickerKind::Folders;
    auto* dialog = gtk_file_chooser_native_new(
        nullptr, parent, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    const auto handler = g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new PickerRequest(*request),
        [](gpointer data, GClosure*) { delete static_cast<PickerRequest*>(data); }, GConnectFlags{});
    {
        // Only this thread takes entries out, so the entry is still there.
        const std::lock_guard lock(request->pickers->mutex);
        auto& entry = request->pickers->entries.at(request->id);
        entry.dialog = dialog;
        entry.response_handler = handler;
    }
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

void open_on_main_loop(const std::shared_ptr<PendingPickers>& pickers, PickerKind kind,
                       const std::function<GtkWindow*()>& parent, core::OneshotSender<FileDialogAnswer> answer)
{
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(pickers->mutex);
        // No loop is left to show it: the sender goes unsent now.
        if (pickers->closed)
            return;
        id = pickers->next++;
        pickers->entries.emplace(id, PendingPickers::Entry{std::move(answer)});
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, show_picker, new PickerRequest{pickers, id, kind, parent},
                               [](gpointer data) { delete static_cast<PickerRequest*>(data); });
}

}  // namespace

GtkFileDialogs::GtkFileDialogs(std::function<GtkWindow*()> parent)
    : parent_(std::move(parent)), pickers_(std::make_shared<PendingPickers>())
{
}

void GtkFileDialogs::choose_files(core::OneshotSender<FileDialogAnswer> answer)
{
    open_on_main_loop(pickers_, PickerKind::Files, parent_, std::move(answer));
}

void GtkFileDialogs::choose_folders(core::OneshotSender<FileDialogAnswer> answer)
{
    open_on_main_loop(pickers_, PickerKind::Folders, parent_, std::move(answer));
}

void GtkFileDialogs::close_all()
{
    std::map<std::uint64_t, PendingPickers::Entry> entries;
    {
        const std::lock_guard lock(pickers_->mutex);
        pickers_->closed = true;
        entries.swap(pickers_->entries);
    }
    for (auto& [id, entry] : entries) {
        if (entry.dialog == nullptr)
            continue;
        // Closing the dialog must not count as the Host's answer.
        g_signal_handler_disconnect(entry.dialog, entry.response_handler);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(entry.dialog));
        g_object_unref(entry.dialog);
    }
    // The senders go with `entries`, unsent.
}

}  // namespace talvaro::platform
