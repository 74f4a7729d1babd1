// The two ways of registering a desktop-wide shortcut, chosen by global_shortcut.cpp from the
// session's display.
#pragma once

#include "global_shortcut.h"

namespace tavori {

// A key grab on the X server (global_shortcut_x11.cpp). GUI thread; the handler is called there.
void start_x11_shortcuts(ShortcutHandler handler);
Status register_x11_shortcut(const Shortcut& shortcut);

// The desktop's org.freedesktop.portal.GlobalShortcuts (global_shortcut_portal.cpp). Asynchronous
// throughout: GUI thread, and the outcome and the handler come from the main loop.
void start_portal_shortcuts(ShortcutHandler handler);
void register_portal_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome);

}  // namespace tavori
