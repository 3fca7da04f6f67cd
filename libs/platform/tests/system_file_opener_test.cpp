/*
 * Opens files through the real GIO lookup on a private desktop, whose handlers are scripts that
 * record their arguments in "<name>.out". The tests check which handler a file name and mode lead
 * to, and that the file's contents play no part in it. Reveal is tried on a private session bus,
 * once with no file manager, where the folder handler steps in, and once with a fake one that
 * serves D-Bus from its own thread and collects the URIs it is sent.
 */
#include "platform/file_opener/system_file_opener.hpp"
#include "platform/testing/private_desktop.hpp"
#include "platform/testing/private_session_bus.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::platform::system_file_opener_test {
namespace {

namespace fs = std::filesystem;

// The name goes into the script, its output file and its desktop entry, so it must be unique in
// the table; the content type is the one the handler is registered for.
struct Handler {
    std::string_view name;
    std::string_view content_type;
};
constexpr Handler kHandlers[] = {
    {"text", "text/plain"}, {"pdf", "application/pdf"},    {"png", "image/png"},
    {"jpeg", "image/jpeg"}, {"folder", "inode/directory"},
};

// A desktop of its own, with the files a test opens beside it.
class SystemFileOpenerTest : public ::testing::Test {
protected:
    // Opened files get a directory of their own, apart from the scripts and their output.
    SystemFileOpenerTest() { fs::create_directories(dir_.path() / "files"); }

    // Each handler writes its name and its arguments, one a line, to "<name>.out".
    void register_handlers(bool with_text_handler = true)
    {
        std::string defaults = "[Default Applications]\n";
        for (const auto& handler : kHandlers) {
            if (handler.name == "text" && !with_text_handler)
                continue;
            const auto name = std::string(handler.name);
            const auto script = dir_.path() / ("handler-" + name);
            const auto out = dir_.path() / (name + ".out");
            // Written under a temporary name and moved into place, so that handler_arguments never
            // reads half an output.
            test_support::write_file(script,
                                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                         out.string() + ".tmp\" \"" + out.string() + "\"\n");
            fs::permissions(script, fs::perms::owner_all);
            // The %f field stands for a single local path, so the tests can compare the output
            // with a path rather than a URI.
            test_support::write_file(dir_.path() / "data/applications" / ("talvaro-test-" + name + ".desktop"),
                                     "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
                                         " %f\nMimeType=" + std::string(handler.content_type) + ";\n");
            // Adds a line such as "text/plain=talvaro-test-text.desktop".
            defaults += std::string(handler.content_type) + "=talvaro-test-" + name + ".desktop\n";
        }
        test_support::write_file(dir_.path() / "config/mimeapps.list", defaults);
    }

    // The lines the handler `name` was started with, once it has written them.
    std::string handler_arguments(std::string_view name)
    {
        const auto out = dir_.path() / (std::string(name) + ".out");
        // A handler that never ran gives this marker, so the comparison in the test fails with a
        // readable text.
        if (!test_support::eventually([&] { return fs::exists(out); }))
            return "<not started>";
        return test_support::read_file(out);
    }

    fs::path file(std::string_view name, std::string_view contents = "")
    {
        const auto path = dir_.path() / "files" / name;
        test_support::write_file(path, std::string(contents));
        return path;
    }

    test_support::TempDir dir_{"system-file-opener"};
    // Takes its path from dir_, which therefore has to be declared first.
    testing::PrivateDesktop desktop_{dir_.path()};
};

TEST(ViewerContentType, NamesTheTypeByTheExtensionAlone)
{
    struct Case {
        std::string_view name;
        std::optional<std::string_view> type;
    };
    // Case is ignored and only the last extension counts: "a.PNG" is an image, "a.pdf.zip" has no
    // type because "zip" has none, and "pdf" without a dot has no extension at all.
    constexpr Case kCases[] = {
        {"a.pdf", "application/pdf"}, {"a.PNG", "image/png"},      {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},       {"a.webp", "image/webp"},    {"a.sh", std::nullopt},  {"pdf", std::nullopt},
        {"a.", std::nullopt},         {"a.pdf.zip", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewer_content_type(c.name), c.type);
    }
}

TEST_F(SystemFileOpenerTest, LaunchesTheHandlerOfTheModesContentType)
{
    register_handlers();
    struct Case {
        std::string_view name;
        std::string_view contents;
        FileOpenMode mode;
        std::string_view handler;
    };
    // The contents never decide: a PNG named ".pdf" goes to the PDF viewer, a script to the editor.
    const Case cases[] = {
        {"report.pdf", "\x89PNG\r\n\x1a\n", FileOpenMode::Default, "pdf"},
        {"photo.PNG", "%PDF-1.7\n", FileOpenMode::Default, "png"},
        {"photo.jpg", "", FileOpenMode::Default, "jpeg"},
        {"build.sh", "#!/bin/sh\ntouch \"$0.ran\"\n", FileOpenMode::TextEditor, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(c.name, c.contents);
        // Made executable so that running the file itself would be possible; build.sh would then
        // leave "build.sh.ran" behind, which the check after the loop looks for.
        fs::permissions(path, fs::perms::owner_all);
        const auto opened = SystemFileOpener().open(path, c.mode);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        EXPECT_EQ(handler_arguments(c.handler), path.string() + "\n");
        // Clears the output so that a later round cannot be satisfied by an earlier one.
        fs::remove(dir_.path() / (std::string(c.handler) + ".out"));
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "files/build.sh.ran"));
}

TEST_F(SystemFileOpenerTest, RefusesWhatNoHandlerIsChosenFor)
{
    register_handlers(/*with_text_handler=*/false);
    // The two refusals differ: a zip has no viewer type, whereas the text editor mode has a type
    // but no handler registered for it here.
    const auto archive = file("archive.zip");
    const auto notes = file("notes.md");
    EXPECT_FALSE(SystemFileOpener().open(archive, FileOpenMode::Default).has_value());
    EXPECT_FALSE(SystemFileOpener().open(notes, FileOpenMode::TextEditor).has_value());
}

TEST_F(SystemFileOpenerTest, RevealOpensTheContainingFolderWhenNoFileManagerAnswers)
{
    const testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.failure()) << *bus.failure();
    register_handlers();
    // Nothing on this bus owns the file manager's name.
    const auto tool = file("tool.app");
    const auto opened = SystemFileOpener(std::chrono::milliseconds(2000)).open(tool, FileOpenMode::Reveal);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    // The argument is the folder that holds the file, not the file.
    EXPECT_EQ(handler_arguments("folder"), (dir_.path() / "files").string() + "\n");
}

// A file manager on the session bus that records what it is asked to show.
class FakeFileManager {
public:
    // Returns only once the thread has either taken the name on the bus or failed, so serving() is
    // final from then on. The predicate covers a thread that finishes before the wait begins.
    FakeFileManager()
    {
        thread_ = std::jthread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::Starting; });
    }
    ~FakeFileManager()
    {
        if (loop_ != nullptr)
            g_main_loop_quit(loop_);
    }

    bool serving() const { return state_ == State::Serving; }
    // Gives a copy made under the lock, as the bus thread may still be adding to the list.
    std::vector<std::string> shown() const
    {
        const std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    enum class State { Starting, Serving, Failed };

    // Called on thread_, whose main context the object is registered with, hence the lock around
    // shown_.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeFileManager*>(data);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup_id = nullptr;
            // The iterator belongs to this function and is freed below; the startup id is only
            // borrowed from the parameters.
            g_variant_get(parameters, "(as&s)", &uris, &startup_id);
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri)) {
                const std::lock_guard lock(self->mutex_);
                // The URI is borrowed too, so it is copied into the list.
                self->shown_.emplace_back(uri);
            }
            g_variant_iter_free(uris);
        }
        // An empty reply still has to be sent, or the caller would wait until its call timed out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void run()
    {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GIO delivers method calls to the context that
        // is the thread's default at that moment.
        g_main_context_push_thread_default(context);
        State outcome = State::Failed;
        GDBusConnection* connection = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A connection of its own rather than the process-wide shared one, so that closing it at
        // the end disturbs nobody else and the opener under test talks to it across the bus.
        if (address != nullptr)
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
        if (connection != nullptr) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
                "</method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so whoever sees the name on
            // the bus finds the object behind it.
            const auto registration = g_dbus_connection_register_object(
                connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
            // Flag 4 asks the bus not to queue the request, so a name that is already taken gives
            // an answer at once instead of a place in line.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4U), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (registration != 0 && reply != nullptr) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // The bus answers 1 when the caller has become the name's primary owner; any other
                // code leaves the outcome as Failed.
                if (code == 1)
                    outcome = State::Serving;
            }
            if (reply != nullptr)
                g_variant_unref(reply);
            g_dbus_node_info_unref(node);
        }
        if (outcome == State::Serving)
            loop_ = g_main_loop_new(context, FALSE);
        {
            // The loop is created before the state is published under the lock, so a constructor
            // that wakes to Serving also sees loop_ set.
            const std::lock_guard lock(mutex_);
            state_ = outcome;
        }
        changed_.notify_all();
        if (loop_ != nullptr) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        // Popped on the thread that pushed it, and before the last reference is dropped.
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::vector<std::string> shown_;
    // Stays null when serving failed; the thread then ends by itself.
    GMainLoop* loop_ = nullptr;
    // Declared last so that it is destroyed, and thereby joined, first, while the mutex and the
    // list that the thread uses still exist.
    std::jthread thread_;
};

TEST_F(SystemFileOpenerTest, RevealAsksTheFileManagerToShowTheFilesUri)
{
    const testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.failure()) << *bus.failure();
    // The folder handler is registered as well, so that falling back to it would be possible and
    // would leave "folder.out".
    register_handlers();
    FakeFileManager file_manager;
    ASSERT_TRUE(file_manager.serving());
    // The space in the name shows whether the path is escaped: it must arrive as "%20".
    const auto archive = file("my archive.zip");
    const auto opened = SystemFileOpener().open(archive, FileOpenMode::Reveal);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    gchar* uri = g_filename_to_uri(archive.c_str(), nullptr, nullptr);
    const std::string expected = uri;
    g_free(uri);
    EXPECT_NE(expected.find("my%20archive.zip"), std::string::npos);
    // Read without polling, so the request must have reached the file manager by the time open
    // returns; comparing the whole list also rules out a second request.
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{expected});
    EXPECT_FALSE(fs::exists(dir_.path() / "folder.out"));
}

}  // namespace
}  // namespace talvaro::platform::system_file_opener_test
