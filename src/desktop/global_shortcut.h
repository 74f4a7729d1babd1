// The desktop-wide shortcut service: registered combinations reported as pressed and released
// events. An X11 session grabs the keys on the X server; a Wayland session asks the desktop through
// its shortcut portal, which may show the user a dialog and may choose other keys.
#pragma once

#include "result.h"
#include "shortcut.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavori {

// time: the X server's time of the key event, for the window manager's focus decisions; 0 when the
// event did not come from the X server. activation_token: the token that the desktop's portal sent
// with the press, for the window that the press brings forward; empty when it sent none.
using ShortcutHandler = std::function<void(const Shortcut& fired, ShortcutState state, std::uint32_t time,
                                           const std::string& activation_token)>;

// Called once with the outcome of a registration, on the main thread: at once for an X11 grab, and
// when the desktop has answered for the portal.
using RegistrationOutcome = std::function<void(const Status& registered)>;

class X11Shortcuts;
class PortalShortcuts;

// The application makes it at start-up with the one handler for every registered shortcut, and
// registers the combination in the setup step. Main thread only.
class GlobalShortcuts {
public:
    explicit GlobalShortcuts(ShortcutHandler handler);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Registers the combination for the whole desktop by the session's mechanism. Under X11 it
    // fails when the display cannot be reached or another program holds the combination; through
    // the portal when there is no portal, or the desktop refuses or leaves out the shortcut. After
    // gtk_init; events are delivered on the main thread too.
    void register_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome);

private:
    ShortcutHandler handler_;
    // Each made when the session's mechanism is first used.
    std::unique_ptr<X11Shortcuts> x11_;
    std::unique_ptr<PortalShortcuts> portal_;
};

}  // namespace tavori
