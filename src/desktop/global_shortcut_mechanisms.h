// The two ways of registering a desktop-wide shortcut, chosen by GlobalShortcuts from the
// session's display.
#pragma once

#include "global_shortcut.h"

#include <memory>

namespace tavori {

// A key grab on the X server (global_shortcut_x11.cpp). GUI thread; `handler` is called there and
// outlives the grabs.
class X11Shortcuts {
public:
    explicit X11Shortcuts(const ShortcutHandler& handler);
    ~X11Shortcuts();
    X11Shortcuts(const X11Shortcuts&) = delete;
    X11Shortcuts& operator=(const X11Shortcuts&) = delete;

    Status register_shortcut(const Shortcut& shortcut);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The desktop's org.freedesktop.portal.GlobalShortcuts (global_shortcut_portal.cpp). Asynchronous
// throughout: GUI thread, and the outcome and the handler come from the main loop.
class PortalShortcuts {
public:
    explicit PortalShortcuts(const ShortcutHandler& handler);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    void register_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
