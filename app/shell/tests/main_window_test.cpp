/*
 * Tests the main window and the bridge between its page and the native side, with a real GTK
 * window and web view. The MainWindowTest cases build their own ShellHarness, while the
 * ProbePageTest cases get a fixture that binds two commands and opens the window before the test
 * body runs. A command goes from script through the bridge to the dispatcher, and its answer comes
 * back as JSON text that the tests compare. This moves only while the test turns the main loop, so
 * a check that something happens spins until it does, and several checks that nothing happens spin
 * for a fixed time.
 */
#include "shell_fixture.hpp"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace talvaro::shell {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the shell harness and its main-loop helpers

const std::string kProbePage = "talvaro://localhost/index.html";

// Takes the view into the "show" handler and brings its loading state back out. `loading` starts
// true, so a handler that never ran fails the test instead of passing it.
struct ShownWhile {
    WebKitWebView* view;
    bool loading = true;
};

void record_loading(GtkWidget*, gpointer data)
{
    auto* shown = static_cast<ShownWhile*>(data);
    shown->loading = webkit_web_view_is_loading(shown->view);
}

// Earlier load events leave the flag alone. WebKit also ends a failed load with this event, so the
// flag says that the load is over, not that it succeeded.
void record_finished(WebKitWebView*, WebKitLoadEvent event, gpointer loaded)
{
    if (event == WEBKIT_LOAD_FINISHED)
        *static_cast<bool*>(loaded) = true;
}

TEST(MainWindowTest, IsShownOnlyOnceItsPageHasLoadedAtItsSizeAndMinimumSize)
{
    ShellHarness harness;
    ASSERT_TRUE(create_main_window(*harness.shell).has_value());
    auto* window = harness.main_window();
    ASSERT_NE(window, nullptr);
    // The window is still hidden here, so the handler below is connected before the first show.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    ShownWhile shown{harness.web_view()};
    g_signal_connect(window, "show", G_CALLBACK(record_loading), &shown);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_FALSE(shown.loading);
    EXPECT_EQ(webkit_web_view_get_uri(harness.web_view()), kProbePage);
    EXPECT_STREQ(gtk_window_get_title(window), "Talvaro");

    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    GtkRequisition minimum{}, natural{};
    gtk_widget_get_preferred_size(GTK_WIDGET(window), &minimum, &natural);
    EXPECT_EQ(minimum.width, 900);
    EXPECT_EQ(minimum.height, 600);
    // No window manager here: GTK itself keeps the window at its minimum.
    gtk_window_resize(window, 400, 300);
    // The request for 400 by 300 is below the minimum of 900 by 600. A new allocation is made only
    // as the main loop turns, so it is given time before the size is read.
    spin_for(200ms);
    EXPECT_GE(gtk_widget_get_allocated_width(GTK_WIDGET(window)), 900);
    EXPECT_GE(gtk_widget_get_allocated_height(GTK_WIDGET(window)), 600);
    EXPECT_NE(gtk_window_get_icon(window), nullptr);
}

TEST(MainWindowTest, ASecondMainWindowIsRefused)
{
    ShellHarness harness;
    ASSERT_TRUE(create_main_window(*harness.shell).has_value());
    EXPECT_FALSE(create_main_window(*harness.shell).has_value());
}

TEST(MainWindowTest, ASecondMainWindowIsAMainWindowFailureOfItsOwn)
{
    ShellHarness harness;
    ASSERT_TRUE(create_main_window(*harness.shell).has_value());
    const auto second = create_main_window(*harness.shell);
    ASSERT_FALSE(second.has_value());
    // The refusal starts here and wraps no other error, so its cause is null and the display text
    // is about the label alone.
    EXPECT_EQ(second.error().kind, ShellErrorKind::MainWindow);
    EXPECT_EQ(second.error().cause, nullptr);
    EXPECT_EQ(second.error().display(), "a window labelled \"main\" exists already");
}

// The real embedded page, as a person sees it: a screenshot taken from the window itself.
TEST(MainWindowTest, ShowsTheEmbeddedPage)
{
    // Replaces the probe pages, which the harness serves by default.
    ShellHarness harness(embedded_assets());
    // Bound before the window opens, so that the page's script finds the command from its first
    // call on.
    harness.dispatcher.bind("get_database_status", [](const commands::CommandArguments&) {
        return nlohmann::ordered_json{{"initialized", true}};
    });
    harness.open_main_window();
    // The two texts may arrive after the window is shown, so the script is run again until both
    // are there. The expected text has quotes of its own because call_in_page answers JSON: a
    // version of 1.2.3 would have to give "1.2.3 open", quotes included.
    ASSERT_TRUE(spin_until([&] {
        return call_in_page(harness.web_view(),
                            "return document.getElementById('version').textContent + ' ' + "
                            "document.getElementById('database').textContent;") == "\"" TALVARO_VERSION " open\"";
    }));
    EXPECT_EQ(call_in_page(harness.web_view(),
                           "return document.body.textContent.includes("
                           "'The interface is not part of this build.');"),
              "true");

    cairo_surface_t* snapshot = nullptr;
    // A snapshot that fails leaves the pointer null, so the wait below runs into its timeout and
    // the test stops there.
    webkit_web_view_get_snapshot(
        harness.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer out) {
            *static_cast<cairo_surface_t**>(out) =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        },
        &snapshot);
    ASSERT_TRUE(spin_until([&] { return snapshot != nullptr; }));
    std::filesystem::create_directories(SHELL_TEST_OUTPUT);
    const std::string png = std::string(SHELL_TEST_OUTPUT) + "/main-window.png";
    EXPECT_EQ(cairo_surface_write_to_png(snapshot, png.c_str()), CAIRO_STATUS_SUCCESS);

    // Not blank: the page's background, its card and its text give many colours.
    cairo_surface_flush(snapshot);
    const int width = cairo_image_surface_get_width(snapshot);
    const int height = cairo_image_surface_get_height(snapshot);
    const int stride = cairo_image_surface_get_stride(snapshot);
    const auto* data = cairo_image_surface_get_data(snapshot);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    // Every second pixel of every second row is read, which makes 600 by 400 samples of a 1200 by
    // 800 image. Rows are found through the stride, since cairo may pad a row beyond width times 4
    // bytes.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2)
            colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    EXPECT_GT(colours.size(), 16u);
    // The finish call hands the surface over to its caller, so the test has to release it.
    cairo_surface_destroy(snapshot);
}

// GoogleTest builds a new fixture object for each test, so each one has its own window and page
// and a call counter that starts at zero.
class ProbePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both commands are bound before the window opens, so no call from the page can come too
        // early for them.
        harness_.dispatcher.bind("get_database_status", [this](const commands::CommandArguments&) {
            ++database_status_calls_;
            return nlohmann::ordered_json{{"initialized", true}};
        });
        harness_.dispatcher.bind("list_meetings", [](const commands::CommandArguments&) -> commands::CommandReply {
            // A task body, answered from a worker thread.
            return nlohmann::ordered_json{{"thread", "worker"}};
        });
        harness_.open_main_window();
    }

    std::string call(const std::string& body) { return call_in_page(harness_.web_view(), body); }
    // Resolved calls give {"ok": value} and rejected ones {"rejected": error}, so a refusal can be
    // compared as text just like a success. `arguments` is pasted in as script, which is why
    // {action: "Quit"} will do without quotes round its key. `command` lands between double quotes
    // unescaped, so it must not hold one itself.
    std::string invoke(const std::string& command, const std::string& arguments = "{}")
    {
        return call("try { return {ok: await window.__TALVARO_INTERNALS__.invoke(\"" + command + "\", " + arguments +
                    ")}; } catch (error) { return {rejected: error}; }");
    }

    ShellHarness harness_;
    // Counts how often the command's body ran. A test that expects a message to be stopped on its
    // way checks that this is still zero.
    std::atomic<int> database_status_calls_{0};
};

TEST_F(ProbePageTest, RunsNoInlineScriptButAppliesInlineStyle)
{
    // The flag alone would also be missing from an empty document; the colour below shows that the
    // page is there and its style applied.
    EXPECT_EQ(call("return window.inlineRan === undefined;"), "true");
    EXPECT_EQ(call("return getComputedStyle(document.body).backgroundColor;"), "\"rgb(48, 96, 192)\"");
}

TEST_F(ProbePageTest, ServesEachFileWithItsContentType)
{
    struct Case {
        std::string path;
        unsigned status;
        std::string type;
    };
    for (const auto& [path, status, type] : std::vector<Case>{
             {"/index.html", 200, "text/html"},
             {"/probe.js", 200, "text/javascript"},
             {"/", 200, "text/html"},
             {"/missing.html", 404, "text/plain"},
         }) {
        SCOPED_TRACE(path);
        // Each case has its own flag and connects the handler before it starts the load, so the
        // finish of an earlier load cannot be taken for this one.
        bool finished = false;
        const auto handler =
            g_signal_connect(harness_.web_view(), "load-changed", G_CALLBACK(record_finished), &finished);
        webkit_web_view_load_uri(harness_.web_view(), ("talvaro://localhost" + path).c_str());
        ASSERT_TRUE(spin_until([&] { return finished; }));
        // The handler holds a pointer to this case's `finished`, so it has to be gone before the
        // variable is and before the next load starts.
        g_signal_handler_disconnect(harness_.web_view(), handler);
        auto* response = webkit_web_resource_get_response(webkit_web_view_get_main_resource(harness_.web_view()));
        ASSERT_NE(response, nullptr);
        // A missing file still ends in a finished load with a response, so the 404 is read in the
        // same way as the 200s.
        EXPECT_EQ(webkit_uri_response_get_status_code(response), status);
        EXPECT_STREQ(webkit_uri_response_get_mime_type(response), type.c_str());
    }
}

TEST_F(ProbePageTest, RefusesNavigationAwayFromTheApplicationOrigin)
{
    for (const std::string target :
         {"http://127.0.0.1:9/elsewhere", "http://localhost:1420/", "talvaro://localhost:8080/index.html",
          "talvaro://other/index.html", "talvaro://user@localhost/index.html", "https://talvaro.localhost/"}) {
        SCOPED_TRACE(target);
        call("window.location.href = \"" + target + "\"; return true;");
        // A refused navigation gives no event to wait for, so the loop turns for a while in which
        // a navigation let through by mistake would show.
        spin_for(200ms);
        EXPECT_EQ(webkit_web_view_get_uri(harness_.web_view()), kProbePage);
        // The address alone could stay the same over a replaced document, so the page's own
        // element and script object are looked up too.
        EXPECT_EQ(call("return document.getElementById('marker') !== null && window.probe !== undefined;"), "true");
    }
    // A query and a fragment do not change the origin. This navigation must go through, which
    // shows that the refusals above come from the target and not from a block on all navigation.
    const std::string same_origin = kProbePage + "?again#top";
    call("window.location.href = \"" + same_origin + "\"; return true;");
    EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_uri(harness_.web_view()) == same_origin; }));
}

TEST_F(ProbePageTest, OpensNoNewWindow)
{
    // Counts GTK's toplevel windows. The list belongs to the caller but the windows in it do not,
    // so only the list is freed.
    const auto toplevels = [] {
        auto* list = gtk_window_list_toplevels();
        const auto count = g_list_length(list);
        g_list_free(list);
        return count;
    };
    // Other toplevels may exist already, so the count is compared with the one before and not with
    // a fixed number.
    const auto before = toplevels();
    // window.open gives null when no window was made. The click below tries the same from an
    // element of the page, where there is no return value to look at, so the window count has to
    // tell.
    EXPECT_EQ(call("return window.open('talvaro://localhost/index.html?popup') === null;"), "true");
    call("document.getElementById('blank').click(); return true;");
    spin_for(300ms);
    EXPECT_EQ(toplevels(), before);
    EXPECT_EQ(webkit_web_view_get_uri(harness_.web_view()), kProbePage);
}

TEST_F(ProbePageTest, AnswersOnlyTheBuiltinsOfItsAllowList)
{
    struct Case {
        std::string command;
        std::string expected;
    };
    // Adjacent literals are joined, so a TALVARO_VERSION of "1.2.3" makes the expected text
    // {"ok":"1.2.3"}.
    for (const auto& [command, expected] : std::vector<Case>{
             {"plugin:app|name", R"({"ok":"Talvaro"})"},
             {"plugin:app|version", R"({"ok":")" TALVARO_VERSION R"("})"},
             {"plugin:app|identifier", R"({"ok":"com.talvaro"})"},
             {"plugin:window|close",
              R"({"rejected":{"message":"`plugin:window|close` is not allowed in this window"}})"},
             {"plugin:window|set_title",
              R"({"rejected":{"message":"`plugin:window|set_title` is not allowed in this window"}})"},
             {"plugin:dialog|open", R"({"rejected":{"message":"`plugin:dialog|open` is not allowed in this window"}})"},
             {"plugin:fs|read_text_file",
              R"({"rejected":{"message":"`plugin:fs|read_text_file` is not allowed in this window"}})"},
         }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(invoke(command), expected);
    }
    // The refused close and set_title must also have had no effect: the window still exists and
    // keeps its title.
    EXPECT_NE(harness_.main_window(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(harness_.main_window()), "Talvaro");
}

TEST_F(ProbePageTest, CarriesCommandsToTheDispatcherAndTheirAnswersBack)
{
    struct Case {
        std::string command;
        std::string arguments;
        std::string expected;
    };
    for (const auto& [command, arguments, expected] : std::vector<Case>{
             {"get_database_status", "{}", R"({"ok":{"initialized":true}})"},
             {"list_meetings", "{}", R"({"ok":{"thread":"worker"}})"},
             {"no_such_command", "{}", R"({"rejected":{"message":"unknown command `no_such_command`"}})"},
             {"complete_application_exit", R"({action: "Quit"})", ""},
         }) {
        SCOPED_TRACE(command);
        const auto answer = invoke(command, arguments);
        // An empty `expected` means that only the start of the rejection is compared and its
        // wording is left open. The answer is streamed in so that a failure shows what came
        // instead.
        if (expected.empty())
            EXPECT_TRUE(answer.starts_with(R"({"rejected":{"message":)")) << answer;
        else
            EXPECT_EQ(answer, expected);
    }
    // The table holds one row for this command, so a count of one also shows that the page made no
    // such call by itself.
    EXPECT_EQ(database_status_calls_.load(), 1);
}

TEST_F(ProbePageTest, DeliversEventsAsDataFromAnyThread)
{
    // Each string would break out if the payload were pasted into script as text: a closing script
    // tag, a closing quote and bracket, then the two Unicode line separators with a template
    // expression. Delivered as data, none of them sets window.injected.
    const nlohmann::ordered_json payload{
        {"text", "</script><script>window.injected = true</script>"},
        {"quote", "\"); window.injected = true; (\"\\"},
        {"line", "\u2028\u2029`${window.injected = true}`"},
    };
    std::thread emitter([&] {
        ASSERT_TRUE(harness_.shell->events().emit(commands::TypedEvent::DiscussionChunk, payload).has_value());
    });
    // The join blocks the thread that turns the main loop, so emit has to return without waiting
    // for the page. Delivery happens in the spin below.
    emitter.join();
    // The condition turns the main loop itself, since each call waits for the page's answer.
    ASSERT_TRUE(spin_until([&] { return call("return window.probe.chunks.length;") == "1"; }));
    // Compared as parsed values, because the page may escape characters differently from this
    // source.
    EXPECT_EQ(nlohmann::ordered_json::parse(call("return window.probe.chunks[0];")), payload);
    EXPECT_EQ(call("return window.injected === undefined;"), "true");

    // The page's own emit reaches its listeners through the same path.
    EXPECT_EQ(invoke("plugin:event|emit", R"({event: "probe:echo", payload: {n: 1}})"), R"({"ok":null})");
    ASSERT_TRUE(spin_until([&] { return call("return window.probe.echoes.length;") == "1"; }));
    EXPECT_EQ(call("return window.probe.echoes[0];"), R"({"n":1})");
}

TEST_F(ProbePageTest, DropsMalformedMessagesAndGoesOn)
{
    // The messages are wrong in different ways: not a string, not JSON, not an object, then a
    // kind, an id, a command and arguments of the wrong type. They are posted straight to the
    // channel, since the bridge's own invoke would put them into a message of its own making.
    for (const std::string message :
         {"42", "'not json'", "JSON.stringify([1])", "JSON.stringify({kind: 3, id: 1, cmd: 'get_database_status'})",
          "JSON.stringify({kind: 'invoke', id: 'one', cmd: 'get_database_status'})",
          "JSON.stringify({kind: 'invoke', id: 1, cmd: 7})",
          "JSON.stringify({kind: 'invoke', id: 1, cmd: 'plugin:event|listen', args: 5})"}) {
        SCOPED_TRACE(message);
        call("window.webkit.messageHandlers.talvaro.postMessage(" + message + "); return true;");
    }
    // A dropped message gets no answer to wait for. The zero count shows that none of them reached
    // the command, and the ordinary call after it that the channel still works.
    spin_for(100ms);
    EXPECT_EQ(database_status_calls_.load(), 0);
    EXPECT_EQ(invoke("get_database_status"), R"({"ok":{"initialized":true}})");
}

// Copying a tree 100,000 levels deep would overflow the main thread's stack: the call is refused
// with the argument error, its body never runs, and the page's next call is answered. The page's
// own JSON.stringify cannot write such a tree, so the bridge's message is given its deep
// arguments on its way to the channel.
TEST_F(ProbePageTest, RefusesArgumentsNestedTooDeepAndGoesOn)
{
    // Makes an ordinary call with the string "deep" as its arguments, having put a function of its
    // own in place of postMessage. That function first puts the original back, so only this one
    // message is changed, then swaps "args":"deep" in the text for "args": and the deep JSON. The
    // rest of the message stays as the bridge wrote it, including the id by which the rejection
    // finds its way back.
    const auto invoke_deep = [&](const std::string& command, const std::string& deep) {
        return call("const channel = window.webkit.messageHandlers.talvaro;"
                    "const post = channel.postMessage;"
                    "channel.postMessage = (text) => {"
                    "  channel.postMessage = post;"
                    "  return post.call(channel, text.replace('\"args\":\"deep\"', '\"args\":' + (" +
                    deep +
                    ")));"
                    "};"
                    "try { return {ok: await window.__TALVARO_INTERNALS__.invoke('" +
                    command + "', 'deep')}; } catch (error) { return {rejected: error}; }");
    };
    struct Case {
        std::string command;
        std::string deep;  // script giving the arguments' JSON text
    };
    for (const auto& [command, deep] : std::vector<Case>{
             {"get_database_status", "'['.repeat(100000) + ']'.repeat(100000)"},
             {"get_database_status", "'{\"a\":'.repeat(100000) + '1' + '}'.repeat(100000)"},
             // Whatever the command: built-ins and unknown names too.
             {"plugin:event|listen", "'['.repeat(600) + ']'.repeat(600)"},
             {"no_such_command", "'['.repeat(100000) + ']'.repeat(100000)"},
         }) {
        SCOPED_TRACE(command + " " + deep);
        // The unknown name gets the nesting error too, not the one for unknown commands, so depth
        // is judged before the name is looked up.
        EXPECT_EQ(invoke_deep(command, deep),
                  R"({"rejected":{"message":"invalid argument `args` for command `)" + command +
                      R"(`: nested deeper than 512 levels"}})");
    }
    // A message that names no command is dropped, however deep.
    call("window.webkit.messageHandlers.talvaro.postMessage('{\"kind\":\"invoke\",\"id\":1,\"args\":' + "
         "'['.repeat(100000) + ']'.repeat(100000) + '}'); return true;");
    EXPECT_EQ(database_status_calls_.load(), 0);
    EXPECT_EQ(invoke("get_database_status"), R"({"ok":{"initialized":true}})");
    // Exactly one run: the call just made, and none of the deep ones.
    EXPECT_EQ(database_status_calls_.load(), 1);
}

TEST_F(ProbePageTest, IgnoresCallsFromAPageOfAnotherOrigin)
{
    // A second view with the same bridge, showing a page that claims another origin.
    auto* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    // A new widget starts with a floating reference. Sinking it makes the reference the test's
    // own, which the unref at the end gives back.
    g_object_ref_sink(view);
    // The label, dispatcher and events are those of the real main window and no development origin
    // is allowed, so the page's origin is what sets this view apart.
    auto bridge = WebViewBridge::attach(view, content,
                                        {.context = &harness_.shell->context(),
                                         .window_label = "main",
                                         .dispatcher = &harness_.dispatcher,
                                         .events = harness_.shell->page_events(),
                                         .development_origin = std::nullopt});
    // The view holds its own reference to the content manager, so the test's can go now.
    g_object_unref(content);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(record_finished), &loaded);
    // The base address only gives the document its origin; the HTML comes from the string.
    webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "http://127.0.0.1:9/");
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    call_in_page(view,
                 "window.webkit.messageHandlers.talvaro.postMessage(JSON.stringify("
                 "{kind: 'invoke', id: 1, cmd: 'get_database_status', args: {}})); return true;");
    // The same call through the bridge's script. It is not awaited, since an ignored call may
    // never settle and call_in_page would then wait until its timeout.
    call_in_page(view, "window.__TALVARO_INTERNALS__.invoke('get_database_status'); return true;");
    spin_for(300ms);
    EXPECT_EQ(database_status_calls_.load(), 0);
    // The bridge is released while the view it is attached to still exists; the view goes after
    // it.
    bridge.reset();
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
}

}  // namespace
}  // namespace talvaro::shell
