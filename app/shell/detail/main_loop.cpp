#include "shell/detail/main_loop.hpp"

#include <glib.h>

namespace talvaro::shell::detail {

void post_to_main_loop(std::function<void()> work)
{
    auto* queued = new std::function<void()>(std::move(work));
    // An idle source, never g_main_context_invoke: that would run at once on the main thread and
    // overtake work other threads queued before.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace talvaro::shell::detail
