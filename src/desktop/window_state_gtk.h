// Window-state persistence on GTK: loads what was remembered, restores and follows the main window,
// and writes the file a second after the window last changed and again when the application exits.
#pragma once

#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace tavori {

// The application makes it, on the main thread, before the main window is created, and uses it
// there only.
class WindowStateService {
public:
    // Reads what was remembered.
    WindowStateService();
    ~WindowStateService();
    WindowStateService(const WindowStateService&) = delete;
    WindowStateService& operator=(const WindowStateService&) = delete;

    // Once, for the new main window before it is shown and before its own close handling is
    // connected (so that a close request is seen before the window hides): restores what was
    // remembered and follows the window from then on.
    void follow(GtkWindow* window);

    // After the event loop has ended: writes the file now if a change is still waiting.
    void write();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
