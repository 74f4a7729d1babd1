// What the parts of the program may ask of it as a whole: to quit, to open quick add, to start
// again. The application answers; it hands itself, as this, to each part it makes that asks (the
// tray, the page bridge, the update manager). app.h only assembles the program and is included by
// nothing but main.
#pragma once

#include <cstdint>
#include <string>

namespace tavori {

// GUI thread only; none of these waits.
class ProgramActions {
public:
    // Ends the event loop once the main loop is back from what it is doing now; the process then
    // exits with status 0.
    virtual void quit() = 0;

    // From the main loop: brings the main window forward, then tells the page to open quick add.
    // action_time: the X server's time of the user's action, 0 when the trigger has none;
    // activation_token: the token that came with the action, empty when none did (see
    // MainWindow::show).
    virtual void quick_add(std::uint32_t action_time, std::string activation_token) = 0;

    // Ends the event loop at once, and the program starts again once it has ended.
    virtual void restart() = 0;

protected:
    ~ProgramActions() = default;
};

}  // namespace tavori
