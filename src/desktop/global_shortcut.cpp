/*
 * Gives the handler to both mechanisms and sends each registration to the one that suits the
 * display.
 */
#include "global_shortcut.h"

#include "display_gtk.h"
#include "global_shortcut_mechanisms.h"
#include "global_shortcut_rules.h"
#include "main_thread.h"

namespace tavori {

void start_global_shortcuts(ShortcutHandler handler) {
    // Passes a copy, since the next line moves the handler away.
    start_x11_shortcuts(handler);
    start_portal_shortcuts(std::move(handler));
}

void register_global_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome) {
    require_main_thread("register_global_shortcut");
    auto mechanism = shortcut_mechanism(display_kind());
    if (!mechanism) {
        // Without a mechanism the caller still gets its outcome.
        outcome(mechanism.error());
        return;
    }
    switch (*mechanism) {
        case ShortcutMechanism::x11_grab: outcome(register_x11_shortcut(shortcut)); return;
        case ShortcutMechanism::portal: register_portal_shortcut(shortcut, std::move(outcome)); return;
    }
}

}  // namespace tavori
