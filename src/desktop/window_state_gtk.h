// Window-state persistence on GTK: loads what was remembered, restores and follows the main window,
// and writes the file a second after the window last changed and again when the application exits.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace tavori {

// Main thread, once, before the main window is created: reads what was remembered.
void start_window_state();

// Main thread, once, for the new main window before it is shown and before its own close handling
// is connected (so that a close request is seen before the window hides): restores what was
// remembered and follows the window from then on. Nothing when the state was never started.
void follow_window_state(GtkWindow* window);

// Main thread, after the event loop has ended: writes the file now if a change is still waiting.
void write_window_state();

}  // namespace tavori
