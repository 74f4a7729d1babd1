// The desktop-wide shortcut service: registered combinations reported as pressed and released
// events. An X11 session grabs the keys on the X server; a Wayland session asks the desktop through
// its shortcut portal, which may show the user a dialog and may choose other keys.
#pragma once

#include "result.h"
#include "shortcut.h"

#include <cstdint>
#include <functional>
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

// Installs the one handler for every registered shortcut. Registers nothing yet. Main thread.
void start_global_shortcuts(ShortcutHandler handler);

// Registers the combination for the whole desktop by the session's mechanism. Under X11 it fails
// when the display cannot be reached or another program holds the combination; through the portal
// when there is no portal, or the desktop refuses or leaves out the shortcut. Main thread after
// gtk_init; events are delivered there too.
void register_global_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome);

}  // namespace tavori
