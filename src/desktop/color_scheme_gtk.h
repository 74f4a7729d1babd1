// Follows the desktop's light or dark preference from the Settings portal.
#pragma once

#include <memory>

namespace tavori {

class SessionBus;

// The main window makes it, after GTK is initialised, and it follows the desktop until it ends.
// Without a portal nothing changes. Main thread only.
class DesktopColorScheme {
public:
    explicit DesktopColorScheme(SessionBus& bus);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
