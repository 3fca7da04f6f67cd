// The real pickers on a display of their own (run under scripts/with-own-display): the asking thread waits on its
// one-shot receiver while the main loop shows the dialog and the test answers it as the Host would.

#include "platform/file_dialogs/gtk_file_dialogs.hpp"
#include "support/files.hpp"
#include "support/must_happen.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace talvaro::platform::gtk_file_dialogs_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or the must-happen bound passes.
bool iterate_until(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + test_support::kMustHappen;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

GtkWidget* shown_chooser()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
}

class GtkFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
    }

    // Opens a picker from another thread, lets `answer` act on the dialog, and gives what the
    // asking thread received.
    std::optional<FileDialogAnswer> ask(bool folders, const std::function<void(GtkWidget*)>& answer)
    {
        GtkFileDialogs dialogs;
        std::optional<core::Result<FileDialogAnswer, core::RecvError>> received;
        std::atomic<bool> answered = false;
        std::jthread asker([&] {
            auto [sender, receiver] = core::oneshot<FileDialogAnswer>();
            if (folders)
                dialogs.choose_folders(std::move(sender));
            else
                dialogs.choose_files(std::move(sender));
            received = receiver.wait_for(test_support::kMustHappen);
            answered = true;
        });
        GtkWidget* dialog = nullptr;
        EXPECT_TRUE(iterate_until([&] { return (dialog = shown_chooser()) != nullptr; }));
        if (dialog != nullptr)
            answer(dialog);
        EXPECT_TRUE(iterate_until([&] { return answered.load(); }));
        // The next case must not find this dialog on its way out.
        EXPECT_TRUE(iterate_until([&] { return shown_chooser() == nullptr; }));
        asker.join();
        if (!received || !*received)
            return std::nullopt;
        return std::move(**received);
    }

    test_support::TempDir dir_{"gtk-file-dialogs"};
};

TEST_F(GtkFileDialogsTest, AnswersTheChosenFilesAsLocalPaths)
{
    test_support::write_file(dir_.path() / "a.txt", "a");
    test_support::write_file(dir_.path() / "b.txt", "b");
    const auto answer = ask(false, [&](GtkWidget* dialog) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
        gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
        // The dialog loads the folder before it can select in it.
        EXPECT_TRUE(iterate_until([&] {
            gtk_file_chooser_select_all(chooser);
            GSList* files = gtk_file_chooser_get_files(chooser);
            const auto count = g_slist_length(files);
            g_slist_free_full(files, g_object_unref);
            return count == 2;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    std::vector<fs::path> paths;
    for (const auto& entry : **answer) {
        ASSERT_TRUE(entry.has_value()) << entry.error().display();
        paths.push_back(fs::canonical(*entry));
    }
    std::ranges::sort(paths);
    EXPECT_EQ(paths,
              (std::vector<fs::path>{fs::canonical(dir_.path() / "a.txt"), fs::canonical(dir_.path() / "b.txt")}));
}

TEST_F(GtkFileDialogsTest, ACancelledFolderPickerAnswersNothingChosen)
{
    const auto answer = ask(true, [](GtkWidget* dialog) {
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

// When the shell's loop has ended nothing shows or answers a picker: closing them lets every
// asker go, whether its picker was shown, still waiting to be shown, or asked for afterwards.
TEST_F(GtkFileDialogsTest, ClosingAllDropsEveryPendingSenderShownOrNot)
{
    GtkFileDialogs dialogs;
    auto ask_from_another_thread = [&](bool folders) {
        auto [sender, receiver] = core::oneshot<FileDialogAnswer>();
        std::jthread asker([&, sender = std::move(sender)]() mutable {
            if (folders)
                dialogs.choose_folders(std::move(sender));
            else
                dialogs.choose_files(std::move(sender));
        });
        asker.join();
        return std::move(receiver);
    };
    auto shown = ask_from_another_thread(false);
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (dialog = shown_chooser()) != nullptr; }));
    // Asked for, but the loop never comes to show it.
    auto never_shown = ask_from_another_thread(true);
    EXPECT_EQ(shown.try_take().error(), core::RecvError::Empty);
    EXPECT_EQ(never_shown.try_take().error(), core::RecvError::Empty);

    dialogs.close_all();

    EXPECT_EQ(shown.try_take().error(), core::RecvError::Closed);
    EXPECT_EQ(never_shown.try_take().error(), core::RecvError::Closed);
    auto later = ask_from_another_thread(false);
    EXPECT_EQ(later.try_take().error(), core::RecvError::Closed);
    // Neither the closed picker nor the one still queued shows itself when the loop turns again.
    EXPECT_TRUE(iterate_until([&] { return shown_chooser() == nullptr; }));
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    EXPECT_TRUE(iterate_until([&] { return shown_chooser() != nullptr || Clock::now() > until; }));
    EXPECT_EQ(shown_chooser(), nullptr);
}

}  // namespace
}  // namespace talvaro::platform::gtk_file_dialogs_test
