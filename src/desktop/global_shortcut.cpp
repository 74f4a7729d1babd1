/*
 * Sends each registration to the mechanism that fits the display GTK opened, making that mechanism
 * on first use and keeping it for later registrations.
 */
#include "global_shortcut.h"

#include "display_gtk.h"
#include "global_shortcut_mechanisms.h"
#include "global_shortcut_rules.h"
#include "main_thread.h"

namespace tavori {

GlobalShortcuts::GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

// Defined here because the header only declares the two mechanism classes. They are destroyed
// before handler_, which is declared first and which PortalShortcuts refers to.
GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::register_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome) {
    require_main_thread("GlobalShortcuts::register_shortcut");
    auto mechanism = shortcut_mechanism(display_kind());
    if (!mechanism) {
        outcome(mechanism.error());
        return;
    }
    switch (*mechanism) {
        case ShortcutMechanism::x11_grab:
            if (!x11_) x11_ = std::make_unique<X11Shortcuts>(handler_);
            outcome(x11_->register_shortcut(shortcut));
            return;
        case ShortcutMechanism::portal:
            if (!portal_) portal_ = std::make_unique<PortalShortcuts>(handler_);
            portal_->register_shortcut(shortcut, std::move(outcome));
            return;
    }
}

}  // namespace tavori
