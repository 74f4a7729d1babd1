#include "global_shortcut.h"

#include "global_shortcut_mechanisms.h"
#include "global_shortcut_rules.h"
#include "main_thread.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>


namespace tavori {

namespace {

// What GTK opened decides, not the environment: with both DISPLAY and WAYLAND_DISPLAY set GTK
// prefers Wayland, and GDK_BACKEND may say otherwise again.
DisplayKind display_kind() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) return DisplayKind::wayland;
    if (display && GDK_IS_X11_DISPLAY(display)) return DisplayKind::x11;
    return DisplayKind::other;
}

}  // namespace

void start_global_shortcuts(ShortcutHandler handler) {
    start_x11_shortcuts(handler);
    start_portal_shortcuts(std::move(handler));
}

void register_global_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome) {
    require_main_thread("register_global_shortcut");
    auto mechanism = shortcut_mechanism(display_kind());
    if (!mechanism) {
        outcome(mechanism.error());
        return;
    }
    switch (*mechanism) {
        case ShortcutMechanism::x11_grab: outcome(register_x11_shortcut(shortcut)); return;
        case ShortcutMechanism::portal: register_portal_shortcut(shortcut, std::move(outcome)); return;
    }
}

}  // namespace tavori
