/*
 * Drives the application menu of a real GTK window with a web view and checks what reaches the
 * application. The fixture fills an `AppMenuHost` whose callbacks record events, quits and log
 * entries in its own members, installs the bar with it, and holds back close requests so that the
 * window survives them. Tests then trigger items by activation, by shortcut or by passing an id to
 * `handle_app_menu_event`, and compare those records. Zoom is read back twice, as the level the
 * host keeps and as the factor the web view shows. Effects that need the main loop are awaited
 * with `spin_until`.
 */
#include "logging/testing/capturing_main_log.hpp"
#include "shell/app_menu.hpp"
#include "shell/app_menu_items.hpp"
#include "web_view_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace talvaro::shell {
namespace {

using testing::spin_until;
using testing::WebViewWindowFixture;

// One event the host's `emit` accepted; a refused one is never stored.
struct Emitted {
    std::string name;
    nlohmann::ordered_json payload;
};

// Works back from the widget to its shortcut: each accelerator closure of the item is looked up in
// its own group, and the key found there is written in GTK's notation, such as `<Primary>q`. An
// item without a shortcut gives an empty string.
std::string accelerator_of(GtkWidget* item)
{
    std::string name;
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* entry = closures; entry != nullptr; entry = entry->next) {
        auto* closure = static_cast<GClosure*>(entry->data);
        GtkAccelKey* key = gtk_accel_group_find(
            gtk_accel_group_from_accel_closure(closure),
            [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean { return candidate == wanted; },
            closure);
        if (key != nullptr) {
            // The name is a fresh allocation to be freed here, while `key` still belongs to the
            // accelerator group.
            gchar* text = gtk_accelerator_name(key->accel_key, key->accel_mods);
            name = text;
            g_free(text);
        }
    }
    // Frees the list cells only; the closures are not owned here.
    g_list_free(closures);
    return name;
}

// The widgets are borrowed from the container, in its own order; only the list is freed.
std::vector<GtkWidget*> children(GtkWidget* container)
{
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* entry = list; entry != nullptr; entry = entry->next)
        out.push_back(GTK_WIDGET(entry->data));
    g_list_free(list);
    return out;
}

// "menu: label [id] accelerator", one a row; "menu: -" for a separator.
std::vector<std::string> menu_rows(GtkWidget* bar)
{
    std::vector<std::string> rows;
    for (GtkWidget* top : children(bar)) {
        const std::string menu = gtk_menu_item_get_label(GTK_MENU_ITEM(top));
        for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
                rows.push_back(menu + ": -");
                continue;
            }
            std::string row = menu + ": " + gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            // Only items with an id of ours get brackets: Find gives "Edit: Find…
            // [workspace:find-open] <Primary>f", Close Window just "File: Close Window
            // <Primary>w".
            if (auto id = app_menu_item_id(item))
                row += " [" + *id + "]";
            if (auto accelerator = accelerator_of(item); !accelerator.empty())
                row += " " + accelerator;
            rows.push_back(row);
        }
    }
    return rows;
}

// Takes the first match in bar order, comparing the whole label, including the "…" character where
// there is one. Null when nothing matches.
GtkWidget* find_item(GtkWidget* bar, std::string_view label)
{
    for (GtkWidget* top : children(bar))
        for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))))
            if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && gtk_menu_item_get_label(GTK_MENU_ITEM(item)) == label)
                return item;
    return nullptr;
}

// Returning TRUE stops GTK's default handling, which would destroy the window, so a test can count
// the request and go on using the page.
gboolean hold_close(GtkWidget*, GdkEvent*, gpointer requests)
{
    ++*static_cast<int*>(requests);
    return TRUE;
}

// Each test gets a fresh window, host and log, so counts start at zero and the zoom at its initial
// level.
class AppMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_->version = "1.2.3";
        host_->windows = page_.windows();
        host_->emit = [this](std::string_view name,
                             const nlohmann::ordered_json& payload) -> core::Result<void, PlainEventError> {
            // Refusing comes before recording, so `emitted_` holds just the events that went out.
            if (refuse_)
                return std::unexpected(PlainEventError{"the page is gone"});
            emitted_.push_back({std::string(name), payload});
            return {};
        };
        host_->quit = [this] { ++quits_; };
        host_->log = log_;
        auto bar = install_app_menu(page_.window(), page_.web_view(), host_);
        // A fatal failure here keeps the test body from running with a null `bar_`.
        ASSERT_TRUE(bar.has_value()) << bar.error().display();
        bar_ = *bar;
        g_signal_connect(page_.window(), "delete-event", G_CALLBACK(hold_close), &close_requests_);
    }

    // Activates the shortcut through the window's accelerator groups without a real key event;
    // false means that no group took the key.
    bool press(guint key, GdkModifierType modifiers = GDK_CONTROL_MASK)
    {
        return gtk_accel_groups_activate(G_OBJECT(page_.window()), key, modifiers) != FALSE;
    }

    // Asks the web view itself, so a level that was stored but not applied shows up as a
    // difference.
    double zoom_factor_shown() const { return webkit_web_view_get_zoom_level(page_.web_view()); }

    WebViewWindowFixture page_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<AppMenuHost> host_ = std::make_shared<AppMenuHost>();
    GtkWidget* bar_ = nullptr;
    std::vector<Emitted> emitted_;
    bool refuse_ = false;
    int quits_ = 0;
    int close_requests_ = 0;
};

TEST_F(AppMenuTest, HasTheItemsIdsAndAcceleratorsInOrder)
{
    const std::vector<std::string> expected = {
        "Talvaro: About Talvaro",
        "Talvaro: -",
        "Talvaro: Settings… [settings:open]",
        "Talvaro: Check for Updates… [check-for-updates]",
        "Talvaro: -",
        "Talvaro: Quit Talvaro <Primary>q",
        "File: Close Window <Primary>w",
        "Edit: Undo <Primary>z",
        "Edit: Redo <Primary><Shift>z",
        "Edit: -",
        "Edit: Cut <Primary>x",
        "Edit: Copy <Primary>c",
        "Edit: Paste <Primary>v",
        "Edit: Select All <Primary>a",
        "Edit: -",
        "Edit: Find… [workspace:find-open] <Primary>f",
        "View: Actual Size [view-reset-zoom] <Primary>0",
        "View: Zoom In [view-zoom-in] <Primary>equal",
        "View: Zoom Out [view-zoom-out] <Primary>minus",
        "View: -",
        "View: Full Screen F11",
        "Window: Minimize",
        "Window: Maximize",
        "Window: -",
        "Window: Bring All to Front",
    };
    EXPECT_EQ(menu_rows(bar_), expected);
    // The page stays in the window, below the bar.
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(page_.web_view())), GTK_WIDGET(page_.window()));
}

TEST_F(AppMenuTest, ForwardsOurItemsAsEventsWithNullPayloads)
{
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(bar_, "Settings…")));
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(bar_, "Check for Updates…")));
    EXPECT_TRUE(press(GDK_KEY_f));
    // An id the menu does not know is dropped silently: the count stays at three and the log stays
    // empty.
    handle_app_menu_event(*host_, "view-unknown");
    ASSERT_EQ(emitted_.size(), 3U);
    const char* expected[] = {"settings:open", "check-for-updates", "workspace:find-open"};
    for (std::size_t i = 0; i < emitted_.size(); ++i) {
        EXPECT_EQ(emitted_[i].name, expected[i]);
        EXPECT_TRUE(emitted_[i].payload.is_null());
    }
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(close_requests_, 0);
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(AppMenuTest, AnEventThatCannotGoOutIsLogged)
{
    refuse_ = true;
    handle_app_menu_event(*host_, "settings:open");
    const auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].level, logging::LogLevel::Warn);
    EXPECT_EQ(entries[0].message, "menu:event:fail");
    EXPECT_EQ(entries[0].meta, (nlohmann::json{{"error", "the page is gone"}}));
}

// The factor is 1.2 raised to the level: one step in gives 1.2^0.5, about 1.0954. The level is
// clamped so that the factor stays between 0.25 and 5. Sixteen steps out would reach -8 but stop
// at the minimum, near -7.60.
TEST_F(AppMenuTest, ZoomStepsByHalfLevelsWithinTheBounds)
{
    struct Case {
        std::vector<std::pair<std::string_view, int>> steps;  // id, times
        double level;
        double factor;
    };
    // The last case shows that overshoot is not remembered: thirty steps in stop at about 8.827,
    // and one step out gives 8.327 at once.
    const Case kCases[] = {
        {{{kZoomInId, 1}}, 0.5, 1.0954},
        {{{kZoomInId, 3}}, 1.5, 1.3145},
        {{{kZoomInId, 3}, {kResetZoomId, 1}}, 0.0, 1.0},
        {{{kZoomOutId, 1}}, -0.5, 0.9129},
        {{{kZoomOutId, 15}}, -7.5, 0.2548},
        {{{kZoomOutId, 16}}, kMinimumZoomLevel, 0.25},
        {{{kZoomOutId, 20}}, kMinimumZoomLevel, 0.25},
        {{{kZoomInId, 17}}, 8.5, 4.7102},
        {{{kZoomInId, 18}}, kMaximumZoomLevel, 5.0},
        {{{kZoomInId, 30}, {kZoomOutId, 1}}, 8.327469119589406, 4.5644},
    };
    for (const auto& c : kCases) {
        // The level carries over between events, so each case starts from a reset.
        handle_app_menu_event(*host_, kResetZoomId);
        for (const auto& [id, times] : c.steps)
            for (int i = 0; i < times; ++i)
                handle_app_menu_event(*host_, id);
        SCOPED_TRACE(c.level);
        EXPECT_DOUBLE_EQ(host_->zoom->level("main"), c.level);
        EXPECT_NEAR(zoom_factor_shown(), c.factor, 1e-4);
    }
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(AppMenuTest, ZoomShortcutsSetTheFactorAndResetIt)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(press(GDK_KEY_equal));
    EXPECT_NEAR(zoom_factor_shown(), 1.3145, 1e-4);
    EXPECT_TRUE(press(GDK_KEY_minus));
    // Three steps in and one out leave level 1.0, hence exactly one factor of 1.2.
    EXPECT_NEAR(zoom_factor_shown(), 1.2, 1e-9);
    EXPECT_TRUE(press(GDK_KEY_0));
    EXPECT_DOUBLE_EQ(zoom_factor_shown(), 1.0);
    EXPECT_EQ(host_->zoom->level("main"), 0.0);
}

TEST_F(AppMenuTest, ZoomThatCannotReachAWebViewIsLoggedAndKeepsTheLevel)
{
    // The host's window list is read at each event, so replacing it after installation takes
    // effect.
    host_->windows = [] { return std::vector<WebViewWindow>{{"main", nullptr, nullptr}}; };
    handle_app_menu_event(*host_, kZoomInId);
    EXPECT_EQ(host_->zoom->level("main"), 0.0);
    const auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].message, "view:zoom:fail");
    EXPECT_EQ(entries[0].meta, (nlohmann::json{{"error", "the window \"main\" has no web view"}}));

    // Neither a focused window nor one called "main": nothing to zoom, nothing said.
    host_->windows = [] { return std::vector<WebViewWindow>{}; };
    handle_app_menu_event(*host_, kZoomInId);
    // Still the one entry from the first half.
    EXPECT_EQ(log_->entries().size(), 1U);
}

TEST_F(AppMenuTest, QuitEndsAtOnceAndCloseWindowAsksForTheExitConfirmation)
{
    EXPECT_TRUE(press(GDK_KEY_q));
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(close_requests_, 0);

    EXPECT_TRUE(press(GDK_KEY_w));
    // The close request may arrive only once the main loop runs, whereas the quit above is counted
    // immediately.
    ASSERT_TRUE(spin_until([&] { return close_requests_ == 1; }));
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(emitted_.empty());
}

TEST_F(AppMenuTest, AboutShowsTheNameAndVersion)
{
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(bar_, "About Talvaro")));
    GtkAboutDialog* about = nullptr;
    // The dialog is not handed back by the activation, so it is sought among the toplevel windows
    // until it appears.
    ASSERT_TRUE(spin_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* entry = windows; entry != nullptr; entry = entry->next)
            if (GTK_IS_ABOUT_DIALOG(entry->data))
                about = GTK_ABOUT_DIALOG(entry->data);
        g_list_free(windows);
        return about != nullptr;
    }));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Talvaro");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.2.3");
}

TEST_F(AppMenuTest, EditItemsRunTheWebViewsEditingCommands)
{
    page_.evaluate("document.body.innerHTML = '<p id=\"text\">hello menu</p>'; true");
    EXPECT_TRUE(press(GDK_KEY_a));
    // The selection is made in the web process, so the page is asked repeatedly until it reports
    // the text.
    EXPECT_TRUE(spin_until([&] { return page_.evaluate("window.getSelection().toString()") == "hello menu"; }));
}

}  // namespace
}  // namespace talvaro::shell
