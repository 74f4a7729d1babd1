// The desktop-wide shortcut service: a key grab on the X display, reported as pressed and released
// events of the registered combinations.
#pragma once

#include "result.h"
#include "shortcut.h"

#include <cstdint>
#include <functional>

namespace tavori {

// time: the X server's time of the key event, for the window manager's focus decisions.
using ShortcutHandler = std::function<void(const Shortcut& fired, ShortcutState state, std::uint32_t time)>;

// Installs the one handler for every registered shortcut. Registers nothing yet. Main thread.
void start_global_shortcuts(ShortcutHandler handler);

// Grabs the combination for the whole desktop, also with Caps Lock or Num Lock on. Fails when the
// display cannot be reached or another program holds the combination. Main thread; events are
// delivered there too.
Status register_global_shortcut(const Shortcut& shortcut);

}  // namespace tavori
