/*
 * Hands a local path to a desktop application through GIO and waits only for the start or the file
 * manager's reply. SystemFileOpener::open turns the mode into a content type and passes it to
 * launch_handler_for, which starts that type's default application. Reveal takes another path: it
 * calls the file manager over the session bus first and launches the folder's handler when no
 * reply comes. Errors end up as FileOpenerError text, taken from GLib's message where there is
 * one.
 */
#include "platform/file_opener/system_file_opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

namespace talvaro::platform {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so GLib results that may be null can
// be wrapped before they are checked.
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Takes ownership of raw_error, which may be null; the fallback text is used in that case.
std::unexpected<FileOpenerError> failure(GError* raw_error, std::string_view fallback)
{
    const GErrorPtr error(raw_error);
    return std::unexpected(FileOpenerError{error ? std::string(error->message) : std::string(fallback)});
}

// Starts the default handler of `content_type` with `target` as its one file argument.
core::Result<void, FileOpenerError> launch_handler_for(const char* content_type, const std::filesystem::path& target)
{
    const GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_type(content_type, FALSE));
    if (!handler)
        return std::unexpected(FileOpenerError{std::string("No application is registered for ") + content_type});
    const GObjectPtr<GFile> file(g_file_new_for_path(target.c_str()));
    // A one-node list on the stack is enough because the launch only reads it. It borrows the
    // GFile, so file must outlive the call, and the node must never go to g_list_free.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(handler.get(), &files, nullptr, &error))
        return failure(error, "The application could not be started");
    return {};
}

}  // namespace

std::optional<std::string_view> viewer_content_type(const std::filesystem::path& path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
    }};
    auto extension = path.extension().string();
    // Names such as "notes" or ".profile" have an empty extension and "notes." has just the dot,
    // so all three stop here.
    if (extension.size() < 2)
        return std::nullopt;
    extension.erase(0, 1);
    // Folds ASCII by hand so the locale has no say: "Report.PDF" gives ".PDF", then "PDF", then
    // "pdf", and matches application/pdf.
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [name, type] : kTypes) {
        if (name == extension)
            return type;
    }
    return std::nullopt;
}

core::Result<void, FileOpenerError> SystemFileOpener::open(const std::filesystem::path& path, FileOpenMode mode) const
{
    switch (mode) {
    case FileOpenMode::TextEditor: return launch_handler_for("text/plain", path);
    case FileOpenMode::Default: {
        const auto type = viewer_content_type(path);
        if (!type)
            return std::unexpected(FileOpenerError{"No viewer is known for this kind of file"});
        // The view is copied into a string to get a terminated C string; the temporary lives until
        // the launch has returned.
        return launch_handler_for(std::string(*type).c_str(), path);
    }
    case FileOpenMode::Reveal: return reveal(path);
    }
    return std::unexpected(FileOpenerError{"Unknown open mode"});
}

core::Result<void, FileOpenerError> SystemFileOpener::reveal(const std::filesystem::path& path) const
{
    GError* bus_error = nullptr;
    const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error));
    const GErrorPtr bus_failure(bus_error);
    if (bus) {
        // The URI is null for a path that is not absolute; the bus call is then skipped and the
        // folder is opened instead.
        const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (uri) {
            GVariantBuilder uris;
            g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&uris, "s", uri.get());
            GError* call_error = nullptr;
            // Building the "(ass)" tuple uses up the builder, and the call takes over the floating
            // tuple, so neither is released here. The calling thread blocks for at most
            // reveal_timeout_.
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(reveal_timeout_.count()), nullptr, &call_error);
            const GErrorPtr call_failure(call_error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                return {};
            }
        }
    }
    // No file manager answered: the folder opens without the file selected.
    return launch_handler_for("inode/directory", path.parent_path());
}

}  // namespace talvaro::platform
