// How every thread of the program hands over work. There are two kinds of thread and two ways across:
//
//  - The GUI thread runs the GTK main loop and owns GTK, the web view and every piece of state in the
//    glue that has no lock. Work reaches it through post_to_main, from any thread.
//  - Work that would block the GUI thread (a wait, a file written elsewhere) runs through
//    run_off_main, on a thread of its own, and hands its result back through post_to_main; with a
//    `deliver` function that last hop is done for it.
//
// The update path needs neither: its requests and timers run on the main loop itself, and its file
// work on a worker of GLib's pool whose end GLib hands back to the main loop (src/updates/updates.h).
// Nothing else in the program starts a thread of its own or calls into the main context directly
// (the engine, GLib and the libraries have their own threads, which reach us only through signals
// and callbacks on the GUI thread). The single-instance service, the notifications and the tray
// receive their D-Bus calls and signals on the GUI thread, from the main loop; the one exception is
// the tray's message filter, which GDBus runs on its own worker thread and which only hands what it
// found to the GUI thread. Each of those entry points says where it expects to run through
// expect_main_thread.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace tavori {

// Call once, on the thread that will run the GTK main loop, before any other thread starts.
void remember_main_thread();

// Any thread.
bool on_main_thread();

// Any thread. Ends the program with a message naming `what` when called on any thread but the main
// one. GTK and the state that only the main thread touches have no locks, so a call from elsewhere
// would corrupt them silently and fail much later; this check stays in every build.
void require_main_thread(const char* what);

// Where a callback arrives that is meant to reach the program on the main thread (a D-Bus call or
// signal, a library's callback, a hook that a header promises there): ends the program with a
// message naming `what` when it arrives on any other thread. Checked in the builds that the tests
// run (every build type but Release, the sanitized programs among them), so that a callback that
// strays fails a test the first time it happens rather than corrupting state now and then.
inline void expect_main_thread([[maybe_unused]] const char* what) {
#ifdef TAVORI_THREAD_CHECKS
    require_main_thread(what);
#endif
}

// Any thread; returns at once. The task runs later on the main thread, in posting order.
void post_to_main(std::function<void()> task);

// Any thread; returns at once. `work` runs on a thread of its own, which ends with it; the program
// does not wait for it at exit.
void run_off_main(std::function<void()> work);

// Any thread; returns at once. `work` runs on a thread of its own, then `deliver` gets its result on
// the main thread.
template <typename Work, typename Deliver>
void run_off_main(Work work, Deliver deliver) {
    run_off_main([work = std::move(work), deliver = std::move(deliver)]() mutable {
        auto result = work();
        post_to_main([deliver = std::move(deliver), result = std::move(result)]() mutable {
            deliver(std::move(result));
        });
    });
}

}  // namespace tavori
