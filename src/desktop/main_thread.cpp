#include "main_thread.h"

#include <glib.h>

#include <thread>

namespace tavori {

namespace {
GThread* main_thread = nullptr;
}

void remember_main_thread() { main_thread = g_thread_self(); }

bool on_main_thread() { return g_thread_self() == main_thread; }

void require_main_thread(const char* what) {
    if (!on_main_thread()) g_error("%s called off the main thread", what);
}

void post_to_main(std::function<void()> task) {
    // Default priority keeps the tasks in the order they were posted.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_off_main(std::function<void()> work) {
    // The one place that starts a thread. Detached: what runs here is either finished in moments or
    // waits on the network or a timer, and a quitting program does not wait for either.
    std::thread(std::move(work)).detach();
}

}  // namespace tavori
