// Handing work to the GUI thread. Any thread may post; the poster never waits for the task.
#pragma once

#include <functional>

namespace tavori {

// Call once, on the thread that will run the GTK main loop.
void remember_main_thread();
bool on_main_thread();

// Ends the program with a message naming `what` when called on any thread but the main one. GTK and
// the state that only the main thread touches have no locks, so a call from elsewhere would corrupt
// them silently and fail much later; this check stays in every build.
void require_main_thread(const char* what);

// Any thread; returns at once. The task runs later on the main thread, in posting order.
void post_to_main(std::function<void()> task);

}  // namespace tavori
