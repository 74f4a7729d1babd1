// Window-state persistence on GTK: loads what was remembered, restores and follows the main window,
// and writes the file a second after the window last changed and again when the application exits.
#pragma once

namespace tavori {

// Main thread, once, before the main window is created.
void start_window_state();

}  // namespace tavori
