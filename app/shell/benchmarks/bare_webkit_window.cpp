// The yardstick of the window benchmark: a bare WebKitGTK window of the same size loading the same
// page from the disk, shown when the load has finished, as the application's window is. Prints
// "shown <monotonic ns>" then, a second later, ends.
//
// talvaro_bare_webkit_window <page.html>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window)
{
    if (event != WEBKIT_LOAD_FINISHED || gtk_widget_get_visible(GTK_WIDGET(window)))
        return;
    gtk_window_present(GTK_WINDOW(window));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("shown %lld\n", static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stdout);
    g_timeout_add(
        1000,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvaro_bare_webkit_window <page.html>\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    auto* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    const std::string uri = std::string("file://") + argv[1];
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}
