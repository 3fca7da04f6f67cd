/*
 * Tests the path of the theme from the stored preference to GTK's dark setting and the event the
 * page receives. The fixture joins a web view window, preferences in a temporary directory and, on
 * request, a fake settings portal. start() builds the host over these and must come first;
 * initialize() then makes the state and binds the commands over it. follow_desktop() is called
 * only where a change of the desktop is to be acted on.
 */
#include "commands/preferences.hpp"
#include "commands/testing/command_harness.hpp"
#include "core/task_runner.hpp"
#include "shell/theme.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "web_view_window.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace talvaro::shell {
namespace {

using nlohmann::json;
using testing::FakeSettingsPortal;
using testing::gtk_prefers_dark;
using testing::set_gtk_prefers_dark;
using testing::spin_until;
using testing::WebViewWindowFixture;

// One window, the preferences of a fresh data directory and, when asked, a settings portal.
class ThemeTest : public ::testing::Test {
protected:
    void start(std::optional<unsigned> portal_color_scheme)
    {
        // The portal is set up before DesktopAppearance is made, so that it is there to be asked
        // from the start.
        if (portal_color_scheme)
            portal_.emplace(*portal_color_scheme);
        desktop_ = std::make_shared<DesktopAppearance>();
        host_ = ThemeHost{page_.windows(), page_.emitter(), desktop_, &preferences_};
    }

    // The state start-up registers, with the commands bound over it.
    void initialize()
    {
        auto state = initialize_theme(host_);
        ASSERT_TRUE(state.has_value()) << state.error().display();
        state_ = *state;
        commands::bind_preferences_commands(dispatcher_, host_, state_);
    }

    // What start-up hooks to the desktop's appearance.
    void follow_desktop()
    {
        // The listener goes through the fixture, so it uses the host_ and state_ that are current
        // when the change comes.
        desktop_->set_listener([this](bool dark) { handle_theme_changed(host_, state_.get(), dark); });
    }

    // Each change flips light and dark, so that its arrival can be seen.
    void set_desktop(unsigned color_scheme)
    {
        if (color_scheme == color_scheme_)
            return;
        // Scheme 1 counts as dark, and 0 and 2 as light. Going from 0 to 2 would leave
        // prefers_dark() as it was, and the wait below could not tell whether the change had
        // arrived, so such a step fails here.
        ASSERT_NE(color_scheme == 1, color_scheme_ == 1);
        portal_->change(color_scheme);
        color_scheme_ = color_scheme;
        ASSERT_TRUE(spin_until([&] { return desktop_->prefers_dark() == (color_scheme == 1); }));
    }

    json invoke(std::string_view name, json arguments = json::object())
    {
        auto answer = commands::testing::invoke(dispatcher_, name, std::move(arguments));
        EXPECT_TRUE(answer.handled);
        // Builds the same two-key object as reply(), so that tests can compare an answer in one
        // step.
        return json{{"resolved", answer.resolved}, {"value", answer.value}};
    }

    static json reply(json value) { return {{"resolved", true}, {"value", std::move(value)}}; }

    std::filesystem::path file() const { return data_.path() / "preferences.json"; }

    test_support::TempDir data_;
    main::Preferences preferences_;
    WebViewWindowFixture page_;
    std::optional<FakeSettingsPortal> portal_;
    std::shared_ptr<DesktopAppearance> desktop_;
    ThemeHost host_;
    std::shared_ptr<ThemeState> state_;
    // The scheme the portal was last given. It starts at 0, so a test that uses set_desktop has to
    // begin with start(0).
    unsigned color_scheme_ = 0;
    core::TaskRunner runner_;
    // Declared after runner_, which it refers to, and so destroyed before it.
    commands::CommandDispatcher dispatcher_{runner_};

    void SetUp() override { ASSERT_TRUE(preferences_.initialize(data_.path()).has_value()); }
};

TEST_F(ThemeTest, StartsWithTheStoredChoiceAppliedAndNoEvent)
{
    struct Case {
        std::optional<std::string_view> file;
        unsigned desktop;
        std::string_view source;
        bool dark;
    };
    // The stored word has to match exactly: "Light" ends in dark, as a missing or empty file does.
    // The desktop is light in those three rows, which shows that dark is the default and not taken
    // from the desktop.
    const Case kCases[] = {
        {std::nullopt, 0, "dark", true},
        {R"({"theme":"light"})", 1, "light", false},
        {R"({"theme":"system","extra":true})", 1, "system", true},
        {R"({"theme":"system"})", 2, "system", false},
        {R"({"theme":"Light"})", 2, "dark", true},
        {"", 2, "dark", true},
    };
    start(0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file.value_or("no file"));
        std::filesystem::remove(file());
        if (c.file)
            test_support::write_file(file(), *c.file);
        set_desktop(c.desktop);
        // GTK is set to the opposite first, so the check below passes only if initialize() changed
        // it.
        set_gtk_prefers_dark(!c.dark);
        initialize();
        EXPECT_EQ(gtk_prefers_dark(), c.dark);
        EXPECT_EQ(invoke("get_theme_source"), reply(c.source));
        EXPECT_EQ(invoke("is_dark_theme"), reply(c.dark));
    }
    EXPECT_EQ(page_.received_events(), json::array());
}

TEST_F(ThemeTest, SettingAChoiceWritesAppliesAndAnnouncesIt)
{
    struct Case {
        std::string_view source;
        unsigned desktop;
        bool dark;
    };
    const Case kCases[] = {
        {"light", 1, false}, {"system", 1, true}, {"dark", 0, true}, {"system", 1, true}, {"system", 2, false},
    };
    start(0);
    initialize();
    auto expected_events = json::array();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " with desktop " + std::to_string(c.desktop));
        // The desktop's listener is not hooked up in this test, so this change announces nothing
        // and each row adds exactly one event, the command's own.
        set_desktop(c.desktop);
        EXPECT_EQ(invoke("set_theme_source", {{"source", c.source}}), reply(nullptr));
        expected_events.push_back({"theme:changed", c.dark});
        EXPECT_EQ(test_support::read_file(file()),
                  main::preferences_file_text(*main::read_theme_source_word(c.source)));
        EXPECT_EQ(gtk_prefers_dark(), c.dark);
        EXPECT_EQ(invoke("get_theme_source"), reply(c.source));
        EXPECT_EQ(invoke("is_dark_theme"), reply(c.dark));
    }
    EXPECT_EQ(page_.received_events(), expected_events);
}

TEST_F(ThemeTest, ADesktopChangeIsAnnouncedOnlyWhileSystemIsStored)
{
    struct Case {
        std::string_view stored;
        unsigned change_to;
        bool gtk_dark;
        std::optional<bool> announced;
    };
    // Each row's scheme flips light and dark against the row before, from 0 to 1, 2, 1 and 0, as
    // set_desktop demands. In the last two rows the stored word decides, so GTK keeps its look and
    // no event is due.
    const Case kCases[] = {
        {"system", 1, true, true},
        {"system", 2, false, false},
        {"dark", 1, true, std::nullopt},
        {"light", 0, false, std::nullopt},
    };
    start(0);
    initialize();
    follow_desktop();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.stored) + " → " + std::to_string(c.change_to));
        ASSERT_EQ(invoke("set_theme_source", {{"source", c.stored}}), reply(nullptr));
        // Storing the choice announces an event itself, so the count is taken after it and the
        // difference belongs to the desktop's change alone.
        const auto before = page_.received_events().size();
        set_desktop(c.change_to);
        // The page is asked after the change was handled, so an announcement would be there.
        const auto events = page_.received_events();
        ASSERT_EQ(events.size(), before + (c.announced ? 1 : 0));
        if (c.announced) {
            // A list of a string and a boolean becomes a JSON array: the event's name, then its
            // payload.
            EXPECT_EQ(events.back(), (json{"theme:changed", *c.announced}));
        }
        EXPECT_EQ(gtk_prefers_dark(), c.gtk_dark);
    }
}

TEST_F(ThemeTest, WithoutAPortalTheDesktopIsLight)
{
    start(std::nullopt);
    initialize();
    // GTK is made dark first, so the light result below has to come from the command.
    set_gtk_prefers_dark(true);
    EXPECT_EQ(invoke("set_theme_source", {{"source", "system"}}), reply(nullptr));
    EXPECT_FALSE(gtk_prefers_dark());
    EXPECT_EQ(invoke("is_dark_theme"), reply(false));
    // json::array is needed here: plain braces round this one pair would make an object with the
    // key "theme:changed".
    EXPECT_EQ(page_.received_events(), (json::array({{"theme:changed", false}})));
}

TEST_F(ThemeTest, AWordOutsideTheThreeIsRefusedAndChangesNothing)
{
    start(std::nullopt);
    initialize();
    for (const json& arguments : {json{{"source", "Dark"}}, json{{"source", 1}}, json::object()}) {
        SCOPED_TRACE(arguments.dump());
        const auto answer = invoke("set_theme_source", arguments);
        EXPECT_EQ(answer["resolved"], false);
        EXPECT_NE(answer["value"]["message"].get<std::string>().find("`source`"), std::string::npos);
    }
    // The theme would read dark even if "Dark" had been taken, so the missing file and the empty
    // event list are what show that nothing changed.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(invoke("get_theme_source"), reply("dark"));
    EXPECT_EQ(page_.received_events(), json::array());
}

TEST_F(ThemeTest, AChoiceThatCannotBeAnnouncedOrAppliedIsRefusedButKept)
{
    start(std::nullopt);
    initialize();
    const json refused{{"resolved", false}, {"value", {{"message", "The theme preference could not be applied"}}}};

    page_.refuse_events(true);
    // The command reports failure, yet the choice is already stored and applied: GTK turns light
    // and the source reads "light".
    EXPECT_EQ(invoke("set_theme_source", {{"source", "light"}}), refused);
    EXPECT_FALSE(gtk_prefers_dark());
    EXPECT_EQ(invoke("get_theme_source"), reply("light"));
    page_.refuse_events(false);

    // A window that is gone cannot take the appearance: nothing is announced.
    host_.windows = [] { return std::vector<WebViewWindow>{{"main", nullptr, nullptr}}; };
    commands::bind_preferences_commands(dispatcher_, host_, state_);
    EXPECT_EQ(invoke("set_theme_source", {{"source", "dark"}}), refused);
    // The choice reaches the file even though no window could take it.
    EXPECT_EQ(test_support::read_file(file()), main::preferences_file_text(ThemeSource::Dark));
    EXPECT_EQ(invoke("get_theme_source"), reply("dark"));
    EXPECT_EQ(page_.received_events(), json::array());
}

TEST_F(ThemeTest, AnUnwritableFileLeavesTheCommandSucceeding)
{
    start(std::nullopt);
    initialize();
    // A directory in the file's place makes the write fail even for root, whom file permissions
    // would not stop.
    std::filesystem::create_directory(file());
    EXPECT_EQ(invoke("set_theme_source", {{"source", "light"}}), reply(nullptr));
    EXPECT_FALSE(gtk_prefers_dark());
    // The choice holds in the running state only; reading the preferences again still gives the
    // default, dark.
    EXPECT_EQ(preferences_.read_theme_preference(), ThemeSource::Dark);
}

}  // namespace
}  // namespace talvaro::shell
